#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/notice.h"
#include "instance/instance_state.h"
#include "instance/launch_context.h"

namespace qorv {

// The program a later launch ran: its first entry looked up along PATH when it is a bare name,
// else that entry joined to the launch's working folder. None for an empty list or entry.
std::optional<std::filesystem::path> launch_program(const std::vector<std::string>& args,
                                                    const std::filesystem::path& cwd,
                                                    const LaunchContext& context);

// The data folder a launch would use, predicted by the data-folder rules without creating,
// probing or changing anything; or the message that launch would have ended with.
std::expected<std::filesystem::path, std::string> predict_data_folder(
    const std::optional<std::filesystem::path>& data_argument, const std::optional<std::filesystem::path>& program,
    const std::filesystem::path& cwd, const LaunchContext& context);

// The "Quorvane is already open" notice: what this window uses, and what to do to get what the
// later launch asked for.
Notice evaluate_second_launch(const RunningInstance& running, const std::vector<std::string>& args,
                              const std::string& cwd, const LaunchContext& context);

}  // namespace qorv
