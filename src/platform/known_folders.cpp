/*
 * Finds per-user folders and the current one from the environment, the password database, GLib and
 * the system, giving no value instead of an error when a source has nothing usable. The data
 * folder falls back on the home folder, which itself starts with an environment lookup. No folder
 * is created here.
 */
#include "platform/known_folders.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <glib.h>
#include <pwd.h>
#include <unistd.h>

namespace qorv::platform {

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> home_folder() {
  if (auto home = environment_value("HOME"); home && !home->empty()) return std::filesystem::path(*home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it knows no limit; 16384 is then the first size tried.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    int error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    // From 16384, six doublings reach 1048576; a further ERANGE there gives up and returns none.
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
      return std::nullopt;
    }
    // pw_dir points into buffer, so the path takes its own copy before the buffer goes.
    return std::filesystem::path(found->pw_dir);
  }
}

std::optional<std::filesystem::path> local_app_data_folder() {
  if (auto data_home = environment_value("XDG_DATA_HOME")) {
    std::filesystem::path folder(*data_home);
    // An empty value is not absolute either and falls through to the home folder.
    if (folder.is_absolute()) return folder;
  }
  auto home = home_folder();
  if (!home) return std::nullopt;
  return *home / ".local" / "share";
}

std::optional<std::filesystem::path> current_folder() {
  std::error_code error;
  auto folder = std::filesystem::current_path(error);
  if (error) return std::nullopt;
  return folder;
}

std::optional<std::filesystem::path> downloads_folder() {
  const gchar* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (folder == nullptr || folder[0] != '/') return std::nullopt;
  return std::filesystem::path(folder);
}

}  // namespace qorv::platform
