#pragma once

#include <expected>
#include <functional>

#include "platform/sys_error.h"

namespace qorv::platform {

// Runs `work` on the process-wide spawner thread and waits for it to finish. The thread is
// started on first use and lives until the process ends, so children it spawns with a
// parent-death signal are not killed when some shorter-lived thread ends. Fails only when the
// thread cannot be started; `work` then has not run.
std::expected<void, SysError> run_on_spawner_thread(const std::function<void()>& work);

}  // namespace qorv::platform
