// The main function of every test program. Tests run with settings that cannot reach the running
// user's: GSettings keeps what GTK writes (file chooser state and the like) in memory, and the XDG
// configuration, data, cache and state folders are fresh ones for this process and the programs
// it starts. A test that needs other folders sets its own.
#include <cstdlib>
#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

// Set while a test process has its folders, so that a death test's re-run of the program shares
// them instead of leaving folders of its own behind.
constexpr const char* settings_root_variable = "QORV_TEST_SETTINGS_ROOT";

void use_private_settings(const std::filesystem::path& root) {
  setenv("GSETTINGS_BACKEND", "memory", 1);
  for (const auto& [variable, folder] : {std::pair{"XDG_CONFIG_HOME", "config"}, std::pair{"XDG_DATA_HOME", "data"},
                                         std::pair{"XDG_CACHE_HOME", "cache"}, std::pair{"XDG_STATE_HOME", "state"}}) {
    std::error_code error;
    std::filesystem::create_directories(root / folder, error);
    setenv(variable, (root / folder).c_str(), 1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  std::optional<qorv::test::TempDir> root;
  if (const char* inherited = std::getenv(settings_root_variable); inherited && *inherited) {
    use_private_settings(inherited);
  } else {
    root.emplace();
    setenv(settings_root_variable, root->path().c_str(), 1);
    use_private_settings(root->path());
  }
  return RUN_ALL_TESTS();
}
