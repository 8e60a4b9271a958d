#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qorv {

// How the data folder was chosen; the label is the value of QORV_DATA_SOURCE.
enum class DataSource { flag, env, installed, portable, home };

std::string_view data_source_label(DataSource source);

struct DataFolder {
  std::filesystem::path path;
  DataSource source = DataSource::home;
  // Present only when the portable folder could not be created and the home folder is used.
  std::optional<std::string> notice;
  // An earlier data folder whose data the server copies in (installed and portable only).
  std::optional<std::filesystem::path> migrate_from;
};

// A chosen data folder with the command-line arguments that remain after "--data" was taken.
struct ResolvedDataFolder {
  DataFolder folder;
  std::vector<std::string> args;
};

// The environment the server is started with, in order: QORV_HOME, QORV_DATA_SOURCE, then
// QORV_DATA_NOTICE and QORV_MIGRATE_FROM when present. Values are native strings.
std::vector<std::pair<std::string, std::string>> server_environment(const DataFolder& folder);

}  // namespace qorv
