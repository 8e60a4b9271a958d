#include "server/command_mode.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "platform/stop_signals.h"
#include "server/server_start.h"

namespace qorv {
namespace {

[[noreturn]] void end_process(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

[[noreturn]] void could_not_start(const std::string& text) {
  std::fputs(fmt::format("Quorvane could not start: {}\n", text).c_str(), stderr);
  end_process(1);
}

}  // namespace

platform::SpawnOptions build_headless_command(const ServerCopy& copy, const std::vector<std::string>& arguments,
                                              const platform::Environment& environment) {
  platform::Environment pairs{{"QORV_COMMAND", platform::own_program_name()}};
  pairs.insert(pairs.end(), environment.begin(), environment.end());
  platform::SpawnOptions command;
  command.program = copy.path;
  command.args = arguments;
  command.environment = server_environment_with(pairs);
  return command;
}

void run_headless(const std::vector<std::string>& arguments, UnpackResult copy, platform::Environment environment) {
  if (!copy) could_not_start(copy.error());
  // A stop signal from here on waits for the server and is passed on to it.
  platform::catch_stop_signals();
  auto server = spawn_server_copy(*copy, [&] { return build_headless_command(*copy, arguments, environment); });
  if (!server) could_not_start(server.error());

  // Never destroyed: the signal handlers use it until the process ends.
  static platform::Process child;
  child = std::move(*server);
  platform::forward_stop_signals_to(child);
  auto status = child.wait();
  end_process(status ? status->shell_code() : 1);
}

}  // namespace qorv
