#include "app/updates/staging.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "app/updates/file_digest.h"
#include "install_fixture.h"
#include "platform/lock_file.h"
#include "platform/process.h"
#include "platform/sys_error.h"

namespace qorv {
namespace {

namespace fs = std::filesystem;
using test::InstallFolder;
using test::read_file;
using test::write_file;

// Whether some process holds the update lock of `folder`.
bool lock_is_held(const fs::path& folder) {
  // The probe tries to take the lock itself. If that succeeds the lock was free, and the probe's
  // own hold ends when this function returns.
  auto lock = open_update_lock(folder);
  if (lock) return false;
  // Any other error would mean that the probe failed, not that the lock is held.
  EXPECT_EQ(lock.error().code, EWOULDBLOCK);
  return true;
}

// The content is captured by value because the returned step runs after this function has ended.
// Mode 0600 has no execute bit, so the 0750 expected after staging can only have been set by
// stage_update.
WriteNextBuild write_next_with(std::string content) {
  return [content](const fs::path&, const std::string&, const fs::path& next)
             -> std::expected<void, UpdateError> {
    write_file(next, content);
    fs::permissions(next, fs::perms(0600));  // as the download's temporary file
    return {};
  };
}

TEST(Staging, StagesMarkerNextAndRecoveryCopyUnderTheLock) {
  InstallFolder app;
  fs::path seen_folder;
  std::set<std::string> seen_before_download;
  std::string seen_installed_sha256;
  // This step runs in the middle of stage_update and records what exists at that moment, which the
  // finished result could no longer show.
  auto download = [&](const fs::path& installed, const std::string& installed_sha256,
                      const fs::path& next) -> std::expected<void, UpdateError> {
    EXPECT_EQ(installed, app.installed);
    seen_folder = next.parent_path();
    seen_before_download = InstallFolder::names_in(seen_folder);
    seen_installed_sha256 = installed_sha256;
    EXPECT_TRUE(lock_is_held(app.folder));
    return write_next_with("new build\n")(installed, installed_sha256, next);
  };
  auto staged = stage_update(app.installed, "new-digest", download, true);
  ASSERT_TRUE(staged) << staged.error().text;

  // The marker comes before the download, so a crash at any later point leaves a folder that the
  // cleanup recognises as unfinished. The recovery copy is made only afterwards.
  EXPECT_EQ(seen_before_download, std::set<std::string>{"update-in-progress"});
  EXPECT_EQ(seen_installed_sha256, *sha256_of_path(app.installed));
  const fs::path folder = staged->folder.path();
  EXPECT_EQ(folder, seen_folder);
  EXPECT_EQ(folder.parent_path(), app.folder);
  const std::string name = folder.filename().string();
  // The prefix has 18 characters and the suffix 6, the length the cleanup asks for in a candidate.
  ASSERT_EQ(name.size(), std::string("quorvane-previous-").size() + 6);
  EXPECT_TRUE(name.starts_with("quorvane-previous-"));

  EXPECT_EQ(InstallFolder::names_in(folder),
            (std::set<std::string>{"update-in-progress", "next", "quorvane"}));
  EXPECT_EQ(read_file(folder / "next"), "new build\n");
  EXPECT_EQ(read_file(folder / "quorvane"), "old build\n");
  EXPECT_EQ(read_file(folder / "update-in-progress"), "");
  // Both staged executables can run like the installed one.
  EXPECT_EQ(InstallFolder::mode_of(folder / "next"), 0750u);
  EXPECT_EQ(InstallFolder::mode_of(folder / "quorvane"), 0750u);

  EXPECT_EQ(staged->installed, app.installed);
  EXPECT_EQ(staged->installed_sha256, seen_installed_sha256);
  // The expected digest is passed on unchanged. It does not match the content of next, which shows
  // that checking the download is the step's job and not that of stage_update.
  EXPECT_EQ(staged->sha256, "new-digest");
  EXPECT_TRUE(staged->restart);
  EXPECT_TRUE(lock_is_held(app.folder));

  // Discarding the staged update removes its folder and ends the lock.
  staged = std::unexpected(UpdateError::other("dropped"));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(lock_is_held(app.folder));
  EXPECT_EQ(read_file(app.installed), "old build\n");
}

TEST(Staging, EachStagingUsesANewFolder) {
  InstallFolder app;
  auto first = stage_update(app.installed, "a", write_next_with("x"), false);
  ASSERT_TRUE(first);
  const fs::path first_folder = first->folder.path();
  // After release the folder is no longer deleted with its owner. The assignment below then frees
  // only the lock, which the second staging needs.
  first->folder.release();
  first = std::unexpected(UpdateError::other("let go of the lock"));
  auto second = stage_update(app.installed, "a", write_next_with("x"), false);
  ASSERT_TRUE(second);
  EXPECT_NE(second->folder.path(), first_folder);
  EXPECT_TRUE(fs::exists(first_folder / "next"));
}

// What lies on disk after a failing step: nothing of the staging, and the lock is free again.
TEST(Staging, AFailureLeavesNothingBehind) {
  struct Case {
    const char* what;
    // A step gets only the two paths, since no case needs the digest; the lambda in the loop
    // adapts it to the full signature.
    std::function<std::expected<void, UpdateError>(const fs::path& installed, const fs::path& next)> step;
    UpdateError::Kind kind;
    // An empty text means that only the kind of the error is checked.
    std::string text;
  };
  const std::vector<Case> cases = {
      {"download fails its check",
       [](const fs::path&, const fs::path& next) -> std::expected<void, UpdateError> {
         // An extra partial file shows that the whole folder is removed, not just the names that
         // staging itself writes.
         write_file(next.parent_path() / ".tmpAbC123", "partial");
         return std::unexpected(UpdateError{UpdateError::Kind::InvalidData,
                                            "Update size or SHA-256 mismatch."});
       },
       UpdateError::Kind::InvalidData, "Update size or SHA-256 mismatch."},
      {"request fails",
       [](const fs::path&, const fs::path&) -> std::expected<void, UpdateError> {
         return std::unexpected(UpdateError::other("Update server returned 404 Not Found"));
       },
       UpdateError::Kind::Other, "Update server returned 404 Not Found"},
      {"installed executable changes during the download",
       [](const fs::path& installed, const fs::path& next) -> std::expected<void, UpdateError> {
         write_file(next, "new");
         // The digest taken before the download no longer fits the file, so staging stops instead
         // of keeping a recovery copy of an unknown build.
         write_file(installed, "replaced by someone else\n");
         return {};
       },
       UpdateError::Kind::ResourceBusy, "The installed app changed during download."},
      {"download reports success without writing next",
       [](const fs::path&, const fs::path&) -> std::expected<void, UpdateError> { return {}; },
       UpdateError::Kind::Other, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs its own install, because one of them overwrites the installed executable.
    InstallFolder app;
    auto step = [&](const fs::path& installed, const std::string&, const fs::path& next) {
      return c.step(installed, next);
    };
    auto staged = stage_update(app.installed, "digest", step, false);
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error().kind, c.kind);
    if (!c.text.empty()) {
      EXPECT_EQ(staged.error().text, c.text);
    }
    EXPECT_TRUE(app.previous_folders().empty());
    // The result is still in scope here but holds an error, so the lock must already have been
    // given up inside stage_update.
    EXPECT_FALSE(lock_is_held(app.folder));
  }
}

TEST(Staging, ALockHeldByAnotherProcessStopsTheStaging) {
  InstallFolder app;
  // The lock passes to a child through its standard input; this process then lets go of it.
  auto lock = open_update_lock(app.folder);
  ASSERT_TRUE(lock);
  platform::SpawnOptions options;
  options.program = "/bin/sleep";
  options.args = {"30"};
  options.stdin_handle = platform::Stdio::from_fd(lock->get());
  auto holder = platform::spawn(options);
  ASSERT_TRUE(holder) << holder.error().text();
  // Without this the test process would hold the lock as well, and ending the child would not free
  // it.
  lock->reset();

  bool downloaded = false;
  auto download = [&](const fs::path&, const std::string&, const fs::path&) {
    downloaded = true;
    return std::expected<void, UpdateError>{};
  };
  auto staged = stage_update(app.installed, "digest", download, false);
  ASSERT_FALSE(staged);
  // Unlike the cleanup, which quietly does nothing, staging reports a held lock as an error.
  EXPECT_EQ(staged.error().text, platform::SysError{EWOULDBLOCK}.text());
  // The lock is tried before the download, so a second updater fetches nothing.
  EXPECT_FALSE(downloaded);
  EXPECT_TRUE(app.previous_folders().empty());

  // The lock ends with the last process that holds it.
  ASSERT_TRUE(holder->kill());
  // A kill only sends the signal; the lock is surely free once the child has been waited for.
  ASSERT_TRUE(holder->wait());
  EXPECT_TRUE(stage_update(app.installed, "digest", write_next_with("x"), false));
}

TEST(Staging, ExecutableWithoutFolderIsRefused) {
  auto staged = stage_update("quorvane", "digest", write_next_with("x"), false);
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error().text, "Missing executable folder.");
}

TEST(Staging, FolderCreationFailureNamesThePath) {
  // Root ignores the folder's permission bits, so the failure could not be provoked.
  if (::geteuid() == 0) GTEST_SKIP() << "root may create folders anywhere";
  InstallFolder app;
  ASSERT_TRUE(open_update_lock(app.folder));  // the lock file exists; only new folders fail
  // Without write permission no entry can be added to the folder, while the existing lock file can
  // still be opened. The failure therefore comes from creating the new folder and not from the
  // lock.
  fs::permissions(app.folder, fs::perms(0555));
  auto staged = stage_update(app.installed, "digest", write_next_with("x"), false);
  // The mode is restored before the first assertion that can leave the test, so that the folder
  // can be cleaned up in either case.
  fs::permissions(app.folder, fs::perms(0755));
  ASSERT_FALSE(staged);
  // The suffix differs from run to run, so the text is compared up to it and then only for its
  // closing quote.
  const std::string prefix = platform::SysError{EACCES}.text() + " at path \"" + app.folder.string() +
                             "/quorvane-previous-";
  EXPECT_TRUE(staged.error().text.starts_with(prefix)) << staged.error().text;
  EXPECT_TRUE(staged.error().text.ends_with("\"")) << staged.error().text;
}

}  // namespace
}  // namespace qorv
