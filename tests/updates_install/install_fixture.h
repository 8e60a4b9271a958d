#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "support/temp_dir.h"

namespace qorv::test {

// An install folder holding an executable "quorvane" with the given content.
struct InstallFolder {
  TempDir root;
  std::filesystem::path folder = root / "app";
  std::filesystem::path installed = folder / "quorvane";

  explicit InstallFolder(const std::string& content = "old build\n") {
    write_file(installed, content);
    std::filesystem::permissions(installed, std::filesystem::perms(0750));
  }

  // The names of the entries of `path`.
  static std::set<std::string> names_in(const std::filesystem::path& path) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path))
      names.insert(entry.path().filename().string());
    return names;
  }

  // The previous-version folders of this install folder.
  std::set<std::string> previous_folders() const {
    std::set<std::string> found;
    for (const auto& name : names_in(folder))
      if (name.starts_with("quorvane-previous-")) found.insert(name);
    return found;
  }

  static unsigned mode_of(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
  }
};

}  // namespace qorv::test
