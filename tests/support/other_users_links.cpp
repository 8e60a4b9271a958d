#include "support/other_users_links.h"

#include <cstdlib>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace qorv::test {

namespace fs = std::filesystem;

namespace {

// The user nobody, whom root gives its set of links.
constexpr uid_t other_user = 65534;

struct PlantedLink {
  const char* name;
  const char* target;
};
constexpr PlantedLink planted_links[] = {
    {"file.json", "/proc/self/cwd/file.json"},
    {"created.json", "/proc/self/cwd/created.json"},
    {"folder", "/proc/self/cwd"},
};

// Whether `path` is there without following it, of the kind asked, and another user's: neither
// this process's nor root's.
bool others(const fs::path& path, bool link) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  if (link ? !S_ISLNK(info.st_mode) : !S_ISREG(info.st_mode)) return false;
  return info.st_uid != ::geteuid() && info.st_uid != 0;
}

}  // namespace

std::optional<OtherUsersLinks> OtherUsersLinks::find(std::string& why_not) {
  OtherUsersLinks set;
  if (const char* planted = std::getenv("QORV_TEST_OTHER_USERS_LINKS"); planted != nullptr && *planted != '\0') {
    set.folder_ = planted;
  } else if (::geteuid() == 0) {
    set.made_ = std::make_unique<TempDir>();
    set.folder_ = set.made_->path();
    for (const PlantedLink& link : planted_links) {
      fs::create_symlink(link.target, set.folder_ / link.name);
      if (::lchown((set.folder_ / link.name).c_str(), other_user, other_user) != 0) {
        why_not = "cannot give a link to another user";
        return std::nullopt;
      }
    }
    write_file(set.folder_ / "shared.json", "another user's bytes");
    if (::chown((set.folder_ / "shared.json").c_str(), other_user, other_user) != 0 ||
        ::chmod((set.folder_ / "shared.json").c_str(), 0666) != 0) {
      why_not = "cannot give a file to another user";
      return std::nullopt;
    }
  } else {
    why_not = "needs links that another user owns: only root can make them, so run as root or name a planted set "
              "in QORV_TEST_OTHER_USERS_LINKS (as .ci/run does)";
    return std::nullopt;
  }
  for (const PlantedLink& link : planted_links) {
    std::error_code error;
    if (!others(set.folder_ / link.name, true) || fs::read_symlink(set.folder_ / link.name, error) != link.target) {
      why_not = (set.folder_ / link.name).string() + " is no link of another user's to " + link.target;
      return std::nullopt;
    }
  }
  if (!others(set.folder_ / "shared.json", false)) {
    why_not = (set.folder_ / "shared.json").string() + " is no file of another user's";
    return std::nullopt;
  }
  return set;
}

CurrentFolder::CurrentFolder(const fs::path& folder) : earlier_(fs::current_path()) { fs::current_path(folder); }

CurrentFolder::~CurrentFolder() {
  std::error_code error;
  fs::current_path(earlier_, error);
}

}  // namespace qorv::test
