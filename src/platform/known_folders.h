#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qorv::platform {

// The value of an environment variable, or none when it is unset. Values are byte strings.
std::optional<std::string> environment_value(const char* name);

// The user's home folder: HOME when set and not empty, else the password database's entry for
// the current user; none when neither gives a folder.
std::optional<std::filesystem::path> home_folder();

// The user's local application data folder: XDG_DATA_HOME when it is absolute, else
// ~/.local/share; none when the home folder is unknown.
std::optional<std::filesystem::path> local_app_data_folder();

// The user's Downloads folder as the desktop names it (XDG_DOWNLOAD_DIR of user-dirs.dirs);
// none when it is not configured. Read once per process.
std::optional<std::filesystem::path> downloads_folder();

// The current folder; none when it cannot be read.
std::optional<std::filesystem::path> current_folder();

}  // namespace qorv::platform
