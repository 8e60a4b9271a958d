/*
 * Checks that a file is replaced whole or not at all. The new bytes go to a temporary file beside
 * the target, and commit() renames it over the target; replace_file_with() does all of this in one
 * call. Each failure test provokes a real system error, then checks its code, the old content and
 * that no temporary file is left.
 */
#include <csignal>
#include <string>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/replacing_file.h"
#include "text.h"
#include "support/temp_dir.h"

namespace qorv::platform {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// Hidden names are counted too, while the entries for the folder itself and its parent are not, so
// a count of 1 means that no temporary file remains.
std::size_t entries_in(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(ReplacingFile, ReplacesTheTargetWholeAndLeavesNothingElse) {
  TempDir dir;
  const fs::path target = dir / "part.json";
  // The old content is longer so that overwriting in place without truncating would leave a
  // visible tail.
  write_file(target, "old content that is longer than the new");
  ASSERT_TRUE(replace_file_with(target, "new").has_value());
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(entries_in(dir.path()), 1u);

  // A new file gets the user's umask, not the 0600 of a private temporary file.
  const mode_t old_mask = ::umask(022);
  ASSERT_TRUE(replace_file_with(dir / "fresh.stl", "").has_value());
  ::umask(old_mask);
  // A mode of 0666 with the mask 022 taken away gives 0644. The mask is set above so that the
  // result does not depend on who runs the test.
  EXPECT_EQ(fs::status(dir / "fresh.stl").permissions(), fs::perms(0644));
  EXPECT_EQ(read_file(dir / "fresh.stl"), "");
}

TEST(ReplacingFile, ATargetNameOfTheLongestLengthHasRoomForItsTemporaryFile) {
  TempDir dir;
  // 255 bytes, the last characters two bytes each: the shortened temporary name cuts none.
  std::string name(255 - 40 - 4, 'n');
  for (int i = 0; i < 20; ++i) name += "\xC3\xA4";
  name += ".stl";
  // 211 letters, 20 characters of two bytes and the suffix give 211 + 40 + 4 = 255, the usual
  // limit for one name on Linux. Anything appended to it could not be created.
  ASSERT_EQ(name.size(), 255u);
  auto file = ReplacingFile::create(dir / name);
  ASSERT_TRUE(file.has_value()) << file.error().text();
  EXPECT_LE(file->temporary().filename().string().size(), 255u);
  EXPECT_TRUE(is_valid_utf8(file->temporary().filename().string()));
  EXPECT_TRUE(file->write("x").has_value());
  ASSERT_TRUE(file->commit().has_value());
  EXPECT_EQ(read_file(dir / name), "x");
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(ReplacingFile, AnUncommittedFileLeavesTheTargetUntouched) {
  TempDir dir;
  const fs::path target = dir / "part.json";
  write_file(target, "kept");
  {
    // The scope ends without commit(), and the destructor must then remove the temporary file.
    auto file = ReplacingFile::create(target);
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE(file->write("half of it").has_value());
    EXPECT_TRUE(fs::exists(file->temporary()));
    // The temporary file has to be in the target's folder because a rename cannot cross file
    // systems.
    EXPECT_EQ(file->temporary().parent_path(), dir.path());
    EXPECT_NE(file->temporary(), target);
  }
  EXPECT_EQ(read_file(target), "kept");
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(ReplacingFile, AFailedRenameKeepsTheTargetAndRemovesTheTemporaryFile) {
  TempDir dir;
  // A non-empty folder in the target's place cannot be replaced by a file.
  const fs::path target = dir / "part.json";
  // This makes part.json itself a folder with one file in it.
  write_file(target / "inside", "x");
  auto file = ReplacingFile::create(target);
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(file->write("bytes").has_value());
  auto committed = file->commit();
  ASSERT_FALSE(committed.has_value());
  EXPECT_EQ(committed.error().code, EISDIR);
  EXPECT_EQ(read_file(target / "inside"), "x");
  // The ReplacingFile is still alive here, so it is the failed commit() that removed the temporary
  // file, not the destructor.
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(ReplacingFile, AReadOnlyFolderIsAPermissionError) {
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
  TempDir dir;
  const fs::path folder = dir / "locked";
  write_file(folder / "part.json", "kept");
  // Mode 0555 allows listing and entering the folder but not creating a file in it, so the
  // temporary file cannot be made.
  fs::permissions(folder, fs::perms(0555));
  auto written = replace_file_with(folder / "part.json", "new");
  // Write permission returns before the checks, so the temporary folder can be removed even if one
  // of them fails.
  fs::permissions(folder, fs::perms(0755));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().code, EACCES);
  EXPECT_EQ(read_file(folder / "part.json"), "kept");
  EXPECT_EQ(entries_in(folder), 1u);
}

TEST(ReplacingFile, AWriteThatRunsOutOfRoomKeepsTheTarget) {
  TempDir dir;
  const fs::path target = dir / "big.stl";
  write_file(target, "kept");
  // A file size limit stands in for a full disk: the write fails part way, as on a full volume.
  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // SIGXFSZ ends a process by default. Once it is ignored, the write returns EFBIG instead.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  // Only the soft limit is lowered, since an unprivileged process may raise that again. Of the
  // 65536 bytes written below, 4096 fit.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto written = replace_file_with(target, std::string(64 * 1024, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().code, EFBIG);
  EXPECT_EQ(read_file(target), "kept");
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

}  // namespace
}  // namespace qorv::platform
