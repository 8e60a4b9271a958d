#include "platform/private_folders.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

namespace qorv::platform {

namespace fs = std::filesystem;

namespace {

// Only the owner's bits: the umask can take bits away, never add them, so whatever the umask
// the group and other users get none.
constexpr mode_t private_mode = 0700;

// One level: created, or already a folder (made by someone else meanwhile, or long ago).
std::expected<void, SysError> ensure_level(const fs::path& level) {
  if (::mkdir(level.c_str(), private_mode) == 0) return {};
  const int not_made = errno;
  // What exists is looked at whatever mkdir said: some file systems answer EACCES or EROFS
  // before they answer EEXIST.
  struct stat info {};
  if (::stat(level.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode)) return std::unexpected(SysError{ENOTDIR});
    return {};
  }
  return std::unexpected(not_made == EEXIST ? SysError::last() : SysError{not_made});
}

}  // namespace

std::expected<void, SysError> create_private_folders(const fs::path& folder) {
  if (folder.empty()) return std::unexpected(SysError{EINVAL});
  // Walks up until a level can be made or exists, then makes the missing ones below it, top
  // down. A loop, not recursion: a path may have thousands of levels.
  std::vector<fs::path> missing;
  fs::path level = folder;
  for (;;) {
    auto made = ensure_level(level);
    if (made) break;
    if (made.error().code != ENOENT) return made;
    fs::path parent = level.parent_path();
    if (parent.empty() || parent == level) return made;
    missing.push_back(std::move(level));
    level = std::move(parent);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (auto made = ensure_level(*it); !made) return made;
  }
  return {};
}

std::expected<void, SysError> create_private_folder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), private_mode) != 0) return std::unexpected(SysError::last());
  return {};
}

}  // namespace qorv::platform
