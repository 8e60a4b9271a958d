#include "entry.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/run_app.h"
#include "app/start_error.h"
#include "app/updates/previous_versions.h"
#include "app/updates/update_helper.h"
#include "command_line.h"
#include "data/data_folder.h"
#include "framework/web_renderer.h"
#include "desktop_log.h"
#include "launch_options.h"
#include "platform/executable.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "platform/realtime_scheduling.h"
#include "server/command_mode.h"
#include "server/unpack_thread.h"

namespace qorv {

namespace {

namespace words = argument_words;

// The project file came through the file association while QORV_HOME names the data folder:
// start this program again with that folder as "--data", and leave.
int relaunch_with_data_folder(const std::vector<std::string>& args, const std::string& qorv_home) {
  auto failed = [](const platform::SysError& error) {
    show_start_error(fmt::format("Could not open the project in Quorvane: {}", error.text()));
    return 1;
  };
  auto executable = platform::own_executable_path();
  if (!executable) return failed(executable.error());
  platform::SpawnOptions options;
  options.program = *executable;
  options.args = {args[0], args[1], std::string(words::data), qorv_home};
  // Not waited for: the new process outlives this one.
  auto started = platform::spawn(options);
  if (!started) return failed(started.error());
  return 0;
}

// Command mode: the data folder is chosen here, and the server then runs attached to the console.
int run_command_mode(const std::vector<std::string>& command, const DataArgumentResult& data_argument,
                     CopyFolderChannel::Sender unpack_folder, UnpackThread unpack_thread) {
  auto resolved = resolve_data_folder(data_argument, unpack_folder);
  unpack_folder.reset();
  // Without a folder the unpack thread ends at once; it is joined in every case so the process
  // never ends with it still attached.
  UnpackResult copy = join_unpack_thread(unpack_thread);
  std::vector<std::pair<std::string, std::string>> environment;
  if (resolved) {
    environment = server_environment(resolved->folder);
  } else {
    if (!wants_help_or_version(command)) {
      std::fputs(fmt::format("Quorvane could not start: {}\n", resolved.error()).c_str(), stderr);
      return 1;
    }
    // Help and version need no data folder: the server may still answer them from a copy.
    if (!copy) copy = std::unexpected(resolved.error());
  }
  // The console server ends the process.
  run_headless(command, std::move(copy), std::move(environment));
}

// The windowed application.
int run_windowed(LaunchOptions options) { run_app(std::move(options)); }

}  // namespace

int run_entry(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);

  // The updater's helper modes run before anything else starts.
  if (!args.empty() && args[0] == words::remove_desktop_updates) return run_remove_updates_mode();
  if (!args.empty() && args[0] == words::finish_desktop_update) return run_update_helper(args);

  std::optional<std::filesystem::path> project_file = parse_import_argument(args);
  if (project_file) {
    auto qorv_home = platform::environment_value("QORV_HOME");
    if (args.size() == 2 && qorv_home && !qorv_home->empty()) return relaunch_with_data_folder(args, *qorv_home);
    args.erase(args.begin(), args.begin() + 2);
  }

  // While this is the only thread: the web view's renderer is chosen through the environment,
  // and no thread of this process is to run under real-time scheduling.
  framework::choose_web_renderer();
  platform::forgo_realtime_scheduling();

  // The server copy is verified or unpacked while the rest of start-up runs; the thread waits
  // until the data folder, and with it the copy folder, is known.
  init_startup_clock();
  auto [unpack_folder, copy_folder] = CopyFolderChannel::make();
  UnpackThread unpack_thread = start_unpack_thread(std::move(copy_folder));
  mark_startup("main");

  DataArgumentResult data_argument = take_data_argument(args);
  if (auto command = command_mode_arguments(data_argument ? data_argument->rest : args)) {
    return run_command_mode(*command, data_argument, std::move(unpack_folder), std::move(unpack_thread));
  }

  LaunchOptions options;
  options.argv.assign(argv, argv + argc);
  options.unpack_folder = std::move(unpack_folder);
  options.data_argument = std::move(data_argument);
  options.unpack_thread = std::move(unpack_thread);
  options.project_file = std::move(project_file);
  return run_windowed(std::move(options));
}

}  // namespace qorv
