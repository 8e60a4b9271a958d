/*
 * Checks the modes and errors of create_private_folders, which also makes missing parents, and of
 * create_private_folder, which does not. The first runs through a table: each case prepares a
 * fresh temporary folder, sets a umask, makes the path and compares permission bits. The umask
 * belongs to the whole process, so a scoped guard holds it.
 */
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/private_folders.h"
#include "support/file_modes.h"
#include "support/temp_dir.h"

namespace qorv::platform {
namespace {

namespace fs = std::filesystem;
using test::permission_bits;
using test::ScopedUmask;
using test::TempDir;

TEST(PrivateFolders, EveryCreatedLevelIsTheOwnersAloneAndExistingOnesKeepTheirMode) {
  struct Case {
    const char* name;
    mode_t umask;
    std::function<void(const TempDir&)> before;
    const char* create;
    // Each folder and the permission bits it has afterwards.
    std::vector<std::pair<const char*, int>> expected;
  };
  const std::vector<Case> cases = {
      {"one new level, the usual umask", 022, [](const TempDir&) {}, "a", {{"a", 0700}}},
      {"new levels with their parents", 022, [](const TempDir&) {}, "a/b/c", {{"a", 0700}, {"a/b", 0700}, {"a/b/c", 0700}}},
      {"no umask at all", 0, [](const TempDir&) {}, "a/b", {{"a", 0700}, {"a/b", 0700}}},
      {"a strict umask", 077, [](const TempDir&) {}, "a", {{"a", 0700}}},
      {"an existing open folder stays open, the new one below it does not", 022,
       [](const TempDir& dir) {
         fs::create_directory(dir / "a");
         fs::permissions(dir / "a", fs::perms(0755));
       },
       "a/b", {{"a", 0755}, {"a/b", 0700}}},
      {"an existing folder is left as it is", 022,
       [](const TempDir& dir) {
         fs::create_directories(dir / "a/b");
         // The umask does not cut a mode set this way, so 0755 is exact, and as it differs from
         // 0700 a changed mode would show.
         fs::permissions(dir / "a/b", fs::perms(0755));
       },
       "a/b", {{"a/b", 0755}}},
      {"a trailing separator and a dot", 022, [](const TempDir&) {}, "a/./b/", {{"a", 0700}, {"a/b", 0700}}},
      {"through the user's own link to a folder", 022,
       [](const TempDir& dir) {
         fs::create_directory(dir / "real");
         fs::permissions(dir / "real", fs::perms(0755));
         fs::create_directory_symlink(dir / "real", dir / "link");
       },
       "link/b", {{"real", 0755}, {"real/b", 0700}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.before(dir);
    // Set after the preparation, just before the call under test. Under 022 a folder asked for
    // with 0777 would come out as 0755, so the expected 0700 cannot come from the umask there.
    ScopedUmask mask(c.umask);
    ASSERT_TRUE(create_private_folders(dir / c.create).has_value());
    for (const auto& [folder, bits] : c.expected) {
      EXPECT_TRUE(fs::is_directory(dir / folder)) << folder;
      EXPECT_EQ(permission_bits(dir / folder), bits) << folder;
    }
  }
}

TEST(PrivateFolders, SomethingElseOfTheNameIsNotAFolder) {
  TempDir dir;
  test::write_file(dir / "file", "");
  // The regular file stands as the last component, as the direct parent and two levels up; each
  // time the error is ENOTDIR.
  for (const char* path : {"file", "file/b", "file/b/c"}) {
    SCOPED_TRACE(path);
    auto made = create_private_folders(dir / path);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error().code, ENOTDIR);
  }
  EXPECT_EQ(create_private_folders("").error().code, EINVAL);
  // The link's target does not exist: the call must fail and must not create it through the link.
  fs::create_directory_symlink(dir / "nowhere", dir / "dangling");
  EXPECT_FALSE(create_private_folders(dir / "dangling").has_value());
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

TEST(PrivateFolder, MakesOneLevelOnly) {
  TempDir dir;
  ScopedUmask mask(022);
  ASSERT_TRUE(create_private_folder(dir / "a").has_value());
  EXPECT_EQ(permission_bits(dir / "a"), 0700);
  // Unlike in create_private_folders, a folder that is already there is an error here.
  EXPECT_EQ(create_private_folder(dir / "a").error().code, EEXIST);
  EXPECT_EQ(create_private_folder(dir / "b/c").error().code, ENOENT);
  EXPECT_FALSE(fs::exists(dir / "b"));
}

}  // namespace
}  // namespace qorv::platform
