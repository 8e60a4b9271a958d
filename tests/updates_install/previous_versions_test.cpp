/*
 * Runs remove_previous_versions on real folders beside an installed executable and checks what
 * remains on disk. The fixture builds back-dated previous-version folders, calls the cleanup and
 * lists the names left over. The returned bool says whether an unfinished update was found, not
 * whether something was deleted, so the tests check it apart from the folder contents. Force gives
 * up the last recovery copy too, but it does not widen what counts as a folder of the updater.
 */
#include "app/updates/previous_versions.h"

#include <gtest/gtest.h>

#include <map>

#include "app/updates/staging.h"
#include "install_fixture.h"
#include "platform/process.h"

namespace qorv {
namespace {

namespace fs = std::filesystem;
using test::InstallFolder;
using test::read_file;
using test::write_file;

struct PreviousVersions : ::testing::Test {
  // The text is the content of the installed executable, so a copy holding "running build" has the
  // same digest and any other text counts as a differing build.
  InstallFolder app{"running build"};

  // A previous-version folder with these files (name to content), written `age` seconds ago.
  fs::path make_folder(const std::string& suffix, const std::map<std::string, std::string>& files,
                       int age = 100) {
    // The suffix must be six ASCII letters or digits for the cleanup to see the folder as a
    // candidate.
    const fs::path folder = app.folder / ("quorvane-previous-" + suffix);
    fs::create_directories(folder);
    for (const auto& [name, content] : files) write_file(folder / name, content);
    // The time is set last, because creating files inside a folder updates its modification time
    // and would undo the back-dating.
    fs::last_write_time(folder, fs::file_time_type::clock::now() - std::chrono::seconds(age));
    return folder;
  }
  std::expected<bool, UpdateError> remove(bool force = false) {
    return remove_previous_versions(app.installed, force);
  }
  std::set<std::string> in(const fs::path& folder) { return InstallFolder::names_in(folder); }
};

TEST_F(PreviousVersions, NoCandidateTouchesNothingNotEvenTheLock) {
  // These suffixes have five characters, seven characters, a hyphen, and a non-ASCII letter. The
  // last one is six bytes long in UTF-8, so a check of byte length alone would accept it.
  const std::vector<std::string> not_candidates = {"quorvane-previous-abcde", "quorvane-previous-abcdefg",
                                                   "quorvane-previous-abc-de", "quorvane-previous-abcdé"};
  for (const auto& name : not_candidates) {
    fs::create_directories(app.folder / name);
    write_file(app.folder / name / "next", "x");
  }
  // This name and the link's name below are well formed; only the file type rules them out.
  write_file(app.folder / "quorvane-previous-file01", "a file with a folder's name");
  fs::create_directories(app.root / "elsewhere");
  write_file(app.root / "elsewhere" / "next", "x");
  fs::create_directory_symlink(app.root / "elsewhere", app.folder / "quorvane-previous-link01");

  // Force is on, so the folders survive because they are not candidates and not because a recovery
  // copy is being kept.
  auto result = remove(true);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_FALSE(*result);
  // The lock file would be created by taking the lock, so its absence shows that the search for
  // candidates comes first.
  EXPECT_FALSE(fs::exists(app.folder / ".quorvane-update.lock"));
  for (const auto& name : not_candidates) EXPECT_TRUE(fs::exists(app.folder / name / "next")) << name;
  EXPECT_TRUE(fs::exists(app.folder / "quorvane-previous-file01"));
  EXPECT_TRUE(fs::exists(app.root / "elsewhere" / "next"));
}

TEST_F(PreviousVersions, TheOnlyRecoveryCopyStaysUnlessForced) {
  // Even a copy equal to the running executable is not hashed, so it stays.
  const fs::path folder = make_folder("Only01", {{"quorvane", "running build"}});
  auto result = remove();
  ASSERT_TRUE(result);
  EXPECT_FALSE(*result);
  EXPECT_EQ(in(folder), std::set<std::string>{"quorvane"});

  result = remove(true);
  ASSERT_TRUE(result);
  // The folder is deleted, yet the result is false, since it held a finished update's copy and no
  // marker.
  EXPECT_FALSE(*result);
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(PreviousVersions, KeepsTheNewestDifferingCopy) {
  // From newest to oldest the ages are 5, 10 and 20 seconds. The 5-second copy equals the running
  // build and is passed over, the 10-second one is the first that differs and is kept, and the
  // 20-second one goes.
  const fs::path newer = make_folder("Newer1", {{"quorvane", "build 2"}}, 10);
  const fs::path older = make_folder("Older1", {{"quorvane", "build 1"}}, 20);
  const fs::path same = make_folder("Same01", {{"quorvane", "running build"}}, 5);
  auto result = remove();
  ASSERT_TRUE(result);
  EXPECT_FALSE(*result);
  EXPECT_EQ(in(newer), std::set<std::string>{"quorvane"});
  EXPECT_FALSE(fs::exists(older));
  EXPECT_FALSE(fs::exists(same));  // the newest, but the running build needs no copy
}

TEST_F(PreviousVersions, EqualTimesKeepTheGreaterName) {
  const auto when = fs::file_time_type::clock::now() - std::chrono::seconds(50);
  const fs::path a = make_folder("AAAAAA", {{"quorvane", "build 1"}});
  const fs::path b = make_folder("BBBBBB", {{"quorvane", "build 2"}});
  // Both folders get the same stored value, because two make_folder calls read the clock at
  // different moments and would not tie.
  fs::last_write_time(a, when);
  fs::last_write_time(b, when);
  ASSERT_TRUE(remove());
  EXPECT_FALSE(fs::exists(a));
  EXPECT_TRUE(fs::exists(b / "quorvane"));
}

// A lone finished copy stays without being hashed, but a marker changes that: here a lone copy
// equal to the running build is compared and removed. A folder with no files at all also counts as
// unfinished.
TEST_F(PreviousVersions, UnfinishedUpdatesAreReportedAndRemoved) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;
  };
  const std::vector<Case> cases = {
      {"hand-off that did not run", {{"update-in-progress", ""}, {"next", "new"}, {"quorvane", "running build"}}},
      {"helper died after the rename", {{"update-in-progress", ""}, {"quorvane", "running build"}}},
      {"failed install", {{"update-in-progress", ""}, {"quorvane", "running build"}, {"update-error.log", "x"}}},
      {"crash while staging", {{"update-in-progress", ""}, {".tmpQ1w2E3", "part"}}},
      {"empty", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The same name can be used in each pass because the previous pass ends with the folder gone.
    const fs::path folder = make_folder("Unfin1", c.files);
    auto result = remove();
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_TRUE(*result);
    EXPECT_FALSE(fs::exists(folder));
  }
  // An unfinished update whose copy is the first differing one keeps that copy only.
  const fs::path folder = make_folder("Unfin2", {{"update-in-progress", ""}, {"next", "n"}, {"quorvane", "old"}});
  auto result = remove();
  ASSERT_TRUE(result);
  EXPECT_TRUE(*result);
  // "old" differs from "running build", so the copy is still worth keeping, while the marker and
  // the staged build are removed around it.
  EXPECT_EQ(in(folder), std::set<std::string>{"quorvane"});
}

TEST_F(PreviousVersions, FoldersWithOtherFilesAreLeftAlone) {
  const fs::path folder = make_folder("Forei1", {{"quorvane", "old"}, {"notes.txt", "mine"}});
  // One unknown file protects the whole folder, even its recovery copy and even under force.
  auto result = remove(true);
  ASSERT_TRUE(result);
  EXPECT_FALSE(*result);
  EXPECT_EQ(in(folder), (std::set<std::string>{"quorvane", "notes.txt"}));

  // With the marker too, only the marker goes; the next run finds nothing unfinished.
  write_file(folder / "update-in-progress", "");
  result = remove(true);
  ASSERT_TRUE(result);
  // The marker is what makes the update unfinished, so it is reported once and removed even though
  // the folder itself has to stay.
  EXPECT_TRUE(*result);
  EXPECT_EQ(in(folder), (std::set<std::string>{"quorvane", "notes.txt"}));
  result = remove(true);
  ASSERT_TRUE(result);
  EXPECT_FALSE(*result);

  // Names are compared exactly: another letter case, a subfolder, a link are not ours.
  const fs::path upper = make_folder("Forei2", {{"Quorvane", "old"}, {"next", "n"}});
  const fs::path sub = make_folder("Forei3", {{"next", "n"}});
  fs::create_directory(sub / "sub");
  const fs::path link = make_folder("Forei4", {{"next", "n"}});
  fs::create_symlink(app.installed, link / "quorvane");
  // Only success is checked here; what matters is that next, a known name, also stays when it lies
  // beside an entry that is not recognised.
  ASSERT_TRUE(remove(true));
  EXPECT_EQ(in(upper), (std::set<std::string>{"Quorvane", "next"}));
  EXPECT_EQ(in(sub), (std::set<std::string>{"sub", "next"}));
  EXPECT_EQ(in(link), (std::set<std::string>{"quorvane", "next"}));
}

TEST_F(PreviousVersions, DoesNothingWhileAnotherProcessHoldsTheLock) {
  const fs::path folder = make_folder("Locked", {{"update-in-progress", ""}, {"next", "n"}});
  auto lock = open_update_lock(app.folder);
  ASSERT_TRUE(lock);
  platform::SpawnOptions options;
  options.program = "/bin/sleep";
  options.args = {"30"};
  // The child inherits the locked descriptor as its standard input and so keeps the lock for as
  // long as it lives.
  options.stdin_handle = platform::Stdio::from_fd(lock->get());
  auto holder = platform::spawn(options);
  ASSERT_TRUE(holder);
  // This process must close its own descriptor, or the lock would outlast the child and the second
  // run below would find it still taken.
  lock->reset();

  auto result = remove(true);
  ASSERT_TRUE(result);
  // A lock held elsewhere is not an error. The result is false although the folder has a marker,
  // because nothing is examined without the lock.
  EXPECT_FALSE(*result);
  EXPECT_EQ(in(folder), (std::set<std::string>{"update-in-progress", "next"}));

  ASSERT_TRUE(holder->kill());
  // Waiting makes sure the child has ended and its descriptors are closed before the lock is tried
  // again.
  ASSERT_TRUE(holder->wait());
  result = remove(true);
  ASSERT_TRUE(result);
  EXPECT_TRUE(*result);
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(PreviousVersions, FailsWhenTheRunningExecutableCannotBeHashed) {
  // The folder has no recovery copy to compare, yet the digest of the running executable is still
  // needed, so its absence fails the run.
  make_folder("Hash01", {{"next", "n"}});
  fs::remove(app.installed);
  auto result = remove();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, platform::SysError{ENOENT}.text());
  // A bare file name has no parent folder in which to look for candidates.
  EXPECT_EQ(remove_previous_versions("quorvane", false).error().text, "Missing executable folder.");
}

}  // namespace
}  // namespace qorv
