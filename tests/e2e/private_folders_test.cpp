// The folders a real start creates for the user's data, logs, server copy and the web view's
// storage are the user's alone; folders that were there before keep their mode.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/program_run.h"
#include "support/file_modes.h"
#include "support/temp_dir.h"

namespace qorv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every folder at and under `folder`, links not followed, with its permission bits, as
// "path 0755" below `root`.
std::vector<std::string> folder_modes(const fs::path& root, const fs::path& folder) {
  std::vector<std::string> modes;
  auto add = [&](const fs::path& path) {
    modes.push_back(fs::relative(path, root).string() + " " + fmt::format("{:04o}", permission_bits(path)));
  };
  add(folder);
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (it->is_directory() && !it->is_symlink()) add(it->path());
  }
  return modes;
}

// A run until the server's page has painted, then closed as a user does.
void run_until_painted(const TempDir& dir) {
  ProgramRun run(dir, {});
  ASSERT_TRUE(run.wait_for_log("startup summary", 90s)) << run.log();
  EXPECT_EQ(run.close_window_and_wait(), "exit code: 0");
}

TEST(PrivateFolders, AStartCreatesEachOfItsFoldersForTheUserAlone) {
  ScopedUmask mask(022);
  TempDir dir;
  run_until_painted(dir);
  const std::vector<std::string> expected = {"data 0700", "data/logs 0700", "data/cache 0700",
                                             "data/cache/server 0700", "data/cache/webview2 0700"};
  for (const std::string& line : expected) {
    const fs::path folder = dir / line.substr(0, line.find(' '));
    EXPECT_EQ(folder_modes(dir.path(), folder).front(), line);
  }
  // WebKit makes its own folders under the umask (its caches, the page's storage); they lie
  // below the web view's folder, which no other user can enter, and nowhere else.
  EXPECT_GT(folder_modes(dir.path(), dir / "data/cache/webview2").size(), 1u) << "WebKit stored nothing";
  for (const char* folder : {"xdg-data", "xdg-cache", "xdg-config"})
    EXPECT_EQ(folder_modes(dir.path(), dir / folder).size(), 1u) << folder;
}

TEST(PrivateFolders, FoldersThatExistedBeforeTheStartKeepTheirMode) {
  ScopedUmask mask(022);
  TempDir dir;
  for (const char* folder : {"data", "data/logs"}) {
    fs::create_directories(dir / folder);
    fs::permissions(dir / folder, fs::perms(0755));
  }
  run_until_painted(dir);
  EXPECT_EQ(permission_bits(dir / "data"), 0755);
  EXPECT_EQ(permission_bits(dir / "data/logs"), 0755);
  EXPECT_EQ(permission_bits(dir / "data/cache"), 0700);
  EXPECT_EQ(permission_bits(dir / "data/cache/webview2"), 0700);
}

}  // namespace
}  // namespace qorv::test
