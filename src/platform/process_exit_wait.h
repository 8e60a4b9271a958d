#pragma once

#include <chrono>
#include <expected>

#include "platform/sys_error.h"

namespace qorv::platform {

enum class ProcessWait { exited, timed_out };

// Waits for the process with this id (any process, not only a child) to end, at most `limit`.
// A process that no longer exists counts as ended. Failures to watch it are system errors.
std::expected<ProcessWait, SysError> wait_for_process_exit(unsigned pid,
                                                           std::chrono::milliseconds limit);

}  // namespace qorv::platform
