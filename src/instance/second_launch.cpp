/*
 * Handles a later launch inside the window that is already open. The window comes forward, then
 * the launch's arguments either hand over a project file or lead to a notice. Whether the server
 * is ready decides if a hand-over is acted on at once or queued in the shared instance state. An
 * accepted file goes into the Drops queue before the page is told by an event that carries no
 * payload.
 */
#include "instance/second_launch.h"

#include <fmt/format.h>

#include "app/notices.h"
#include "command_line.h"
#include "desktop_log.h"
#include "file_drop/drops.h"
#include "framework/app.h"
#include "instance/second_launch_notice.h"

namespace qorv {
namespace {

void bring_window_forward(framework::App& app, bool shown) {
  auto window = main_window(app);
  if (!window) return;
  (void)window->unminimize();
  // A window still waiting for its first paint stays hidden; focusing it would show it.
  if (!shown) return;
  (void)window->show();
  (void)window->set_focus();
}

}  // namespace

std::optional<std::filesystem::path> project_hand_over(const std::vector<std::string>& args) {
  // The first entry is the program and is skipped below, which needs a list that is not empty.
  if (args.empty()) return std::nullopt;
  return parse_import_argument(std::vector<std::string>(args.begin() + 1, args.end()));
}

void on_second_launch(const SecondLaunchState& state, framework::App& app, const std::vector<std::string>& args,
                      const std::string& cwd) {
  log("another launch handed over");
  bring_window_forward(app, state.window_shown->load());

  std::shared_ptr<const RunningInstance> running;
  const auto project = project_hand_over(args);
  {
    // The server check and the push share one hold of the lock, so code that sets the server under
    // the same lock cannot slip in between and miss this launch.
    std::lock_guard guard(state.instance->lock);
    running = state.instance->server;
    if (!running && project) state.instance->pending.push_back(PendingLaunch{args, cwd, *project});
  }
  // Before the server is ready a hand-over waits in the queue and any other launch is forgotten.
  if (!running) return;
  if (project) {
    hand_over_project_file(app, *running, args, cwd, *project, state.context);
    return;
  }
  send_notice(app, evaluate_second_launch(*running, args, cwd, state.context), state.notices_ready->load());
}

void report_single_instance(const framework::App& app) {
  if (app.single_instance_active()) return;
  log(fmt::format("{}; a later launch opens a window of its own", app.single_instance_problem()));
}

void hand_over_project_file(framework::App& app, const RunningInstance& running, const std::vector<std::string>& args,
                            const std::string& cwd, const std::filesystem::path& project,
                            const LaunchContext& context) {
  // Without the "--import-qorv" pair only a "--data" pair can follow the program.
  std::vector<std::string> rest;
  // Entries 1 and 2 are the import pair: "quorvane --import-qorv /a.qorv --data /d" leaves
  // "quorvane --data /d". Left in, the pair would count as other options and cause a warning.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i != 1 && i != 2) rest.push_back(args[i]);
  }
  const Notice notice = evaluate_second_launch(running, rest, cwd, context);
  if (notice.warning) {
    send_notice(app, notice, false);
    return;
  }
  if (auto drops = app.state<Drops>()) {
    // The guard ends with this block, so the event goes out with the file already queued and the
    // lock released.
    std::lock_guard guard(drops->lock);
    drops->project_files.push_back(project);
  }
  (void)app.emit("qorv:project-file", nullptr);
}

}  // namespace qorv
