#pragma once

namespace qorv::platform {

// Writes of the calling thread to a pipe nobody reads any more fail with EPIPE instead of ending
// the process with SIGPIPE (the signal is blocked for this thread only).
void block_broken_pipe_signal_on_this_thread();

}  // namespace qorv::platform
