#pragma once

#include "platform/process.h"

namespace qorv::platform {

// From now on SIGINT, SIGTERM and SIGHUP that reach this process are passed on to `child`
// instead of ending this process, so that it can wait for the child and take its exit code.
// Signals the terminal sends (Ctrl+C, a hang-up) already reach the whole foreground process
// group, the child included, and are not sent a second time. `child` must stay alive (not be
// destroyed) for the rest of the process.
void forward_stop_signals_to(const Process& child);

}  // namespace qorv::platform
