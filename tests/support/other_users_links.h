#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace qorv::test {

// Links and a file that another local user owns, for saves that must never follow a link another
// user planted. The links lead into the current folder of whichever process follows them
// (/proc/self/cwd), so one set planted once serves every test: a test first changes into a
// folder of its own (CurrentFolder).
//
//   file.json     link to /proc/self/cwd/file.json
//   created.json  link to /proc/self/cwd/created.json (the test makes no such file: dangling)
//   folder        link to /proc/self/cwd
//   shared.json   a regular file, mode 0666
//
// Only root can give a link to another user, so a process that is not root takes the folder that
// QORV_TEST_OTHER_USERS_LINKS names (.ci/run plants it as root before it switches users); root
// makes the set itself and gives it to the user nobody.
class OtherUsersLinks {
 public:
  // None when there is no such set; `why_not` then says why, for the skip message.
  static std::optional<OtherUsersLinks> find(std::string& why_not);

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return folder_ / name; }

  OtherUsersLinks(OtherUsersLinks&&) = default;
  OtherUsersLinks& operator=(OtherUsersLinks&&) = default;

 private:
  OtherUsersLinks() = default;

  std::unique_ptr<TempDir> made_;  // root's own set
  std::filesystem::path folder_;
};

// Makes `folder` the process's current folder while it lives, then returns to the earlier one.
class CurrentFolder {
 public:
  explicit CurrentFolder(const std::filesystem::path& folder);
  ~CurrentFolder();
  CurrentFolder(const CurrentFolder&) = delete;
  CurrentFolder& operator=(const CurrentFolder&) = delete;

 private:
  std::filesystem::path earlier_;
};

}  // namespace qorv::test
