#pragma once

#include "platform/process.h"

namespace qorv::platform {

// From now on SIGINT, SIGTERM and SIGHUP no longer end this process: each is held until
// forward_stop_signals_to() names the child to pass it on to. Call this before spawning the
// child, so that no signal falls between the spawn and the forwarding.
void catch_stop_signals();

// Passes SIGINT, SIGTERM and SIGHUP on to `child`, beginning with one held since
// catch_stop_signals(), so that this process can wait for the child and take its exit code.
// Signals the terminal sends once the child runs (Ctrl+C, a hang-up) already reach the whole
// foreground process group, the child included, and are not sent a second time. `child` must
// stay alive (not be destroyed) for the rest of the process.
void forward_stop_signals_to(const Process& child);

}  // namespace qorv::platform
