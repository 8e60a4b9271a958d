#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shared_state.h"
#include "instance/instance_state.h"
#include "instance/launch_context.h"

namespace qorv::framework {
class App;
}

namespace qorv {

// What the single-instance callback holds.
struct SecondLaunchState {
  LaunchContext context;  // this process's, captured once at start
  std::shared_ptr<InstanceState> instance;
  SharedFlag window_shown;
  SharedFlag notices_ready;
};

// The project file of a hand-over launch: the program, "--import-qorv" and an absolute ".qorv"
// file, optionally followed by "--data" and a non-empty folder. None for any other list.
std::optional<std::filesystem::path> project_hand_over(const std::vector<std::string>& args);

// A later launch of the program: brings the window forward, then takes over its project file
// (queued until the server is ready) or tells the user what this window uses. Event loop thread.
void on_second_launch(const SecondLaunchState& state, framework::App& app, const std::vector<std::string>& args,
                      const std::string& cwd);

// Queues the project file for the page and tells the page, unless the launch asked for another
// data folder or other options: then a warning dialog explains why it was not opened. Any thread.
void hand_over_project_file(framework::App& app, const RunningInstance& running, const std::vector<std::string>& args,
                            const std::string& cwd, const std::filesystem::path& project,
                            const LaunchContext& context);

// Logs, once the application is built, when later launches cannot be handed to this window (no
// session bus): each of them then opens a window of its own. Any thread.
void report_single_instance(const framework::App& app);

}  // namespace qorv
