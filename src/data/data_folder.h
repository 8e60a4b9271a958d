#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "launch_options.h"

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

// What the choice of the data folder reads from the system, all at once before choosing.
struct DataFolderInputs {
  // QORV_HOME; none when unset or empty.
  std::optional<std::string> qorv_home;
  // This program's executable; none when the system does not say.
  std::optional<std::filesystem::path> executable;
  // The user's local application data folder.
  std::optional<std::filesystem::path> local_app_data;
  // The user's home folder (not yet joined with ".quorvane").
  std::optional<std::filesystem::path> home;
  // Empty when the current folder cannot be read, so relative values stay relative.
  std::filesystem::path current_folder;

  static DataFolderInputs from_system();
};

// Chooses and proves the data folder: "--data", then QORV_HOME, then the installed app's folder
// (an "installed" file beside the executable), then a portable "data" folder beside the
// executable, then ".quorvane" in the home folder. The error is the message for the user.
std::expected<DataFolder, std::string> choose_data_folder(const std::optional<std::filesystem::path>& data_flag,
                                                          const DataFolderInputs& inputs);

// The data folder for this process: the "--data" outcome's error, or the folder chosen from the
// system's inputs. On success the copy folder ("cache/server" in it) is sent to the unpack
// thread; after a failure nothing is sent.
std::expected<ResolvedDataFolder, std::string> resolve_data_folder(const DataArgumentResult& data_argument,
                                                                   CopyFolderChannel::Sender& unpack_folder);

// The folder's display text; ".quorvane" when there is none.
std::string data_folder_label(const std::optional<std::filesystem::path>& folder);

// "Cannot locate local application data for the installed app."
std::string missing_local_app_data_error();

// The environment the server is started with, in order: QORV_HOME, QORV_DATA_SOURCE, then
// QORV_DATA_NOTICE and QORV_MIGRATE_FROM when present. Values are native strings.
std::vector<std::pair<std::string, std::string>> server_environment(const DataFolder& folder);

}  // namespace qorv
