#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qorv {

// This process's environment, used in place of a later launch's own (which is not handed over).
struct LaunchContext {
  std::optional<std::string> qorv_home;       // QORV_HOME
  std::optional<std::filesystem::path> home;  // the user's home folder
  std::optional<std::string> path;            // PATH
};

LaunchContext capture_launch_context();

}  // namespace qorv
