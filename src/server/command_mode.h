#pragma once

#include <string>
#include <vector>

#include "platform/process.h"
#include "server/unpack_thread.h"

// Command mode: the embedded server in the foreground, on this program's own standard handles.
namespace qorv {

// The command-mode command: the copy with the arguments exactly as given, the standard handles
// inherited, and the environment QORV_COMMAND (this program's name as it was started), then
// `environment`, added to the inherited one without its own "QORV_" names.
platform::SpawnOptions build_headless_command(const ServerCopy& copy, const std::vector<std::string>& arguments,
                                              const platform::Environment& environment);

// Runs the server and ends this process with the server's exit code (128 + N after a death by
// signal N). SIGINT, SIGTERM and SIGHUP sent to this process are passed on to the server, which
// decides whether to end; this process waits for it. One that comes while the server is being
// started is passed on once it runs. When the copy is an error, the server
// cannot be started or waited for, "Quorvane could not start: {}" goes to standard error (not
// for a failed wait) and the exit code is 1.
[[noreturn]] void run_headless(const std::vector<std::string>& arguments, UnpackResult copy,
                               platform::Environment environment);

}  // namespace qorv
