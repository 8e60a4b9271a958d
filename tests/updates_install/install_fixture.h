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

#include <chrono>
#include <thread>

namespace qorv::test {

// A stand-in build: a shell script that, when started, records its tag, its arguments and the
// two recovery variables in `record` (written whole by a rename).
inline std::string build_script(const std::string& tag, const std::filesystem::path& record) {
  return "#!/bin/sh\n# build " + tag + "\nout='" + record.string() +
         "'\n{ echo 'tag=" + tag + "'; echo \"home=${QORV_HOME-unset}\"; "
         "echo \"recovery=${QORV_RECOVERY_INSTALL-unset}\"; for a in \"$@\"; do echo \"arg=$a\"; done; } "
         "> \"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n";
}

inline void write_executable(const std::filesystem::path& path, const std::string& content,
                             std::filesystem::perms mode = std::filesystem::perms(0755)) {
  write_file(path, content);
  std::filesystem::permissions(path, mode);
}

// The file's content once it exists; empty after `limit`.
inline std::string wait_for_file(const std::filesystem::path& path,
                                 std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return read_file(path);
}

}  // namespace qorv::test
