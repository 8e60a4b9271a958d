/*
 * Exercises the helper that finishes a staged update: it checks both digests, puts the new build
 * in place, starts it if asked, and otherwise rolls back and reports. The builds are scripts that
 * write their tag, environment and arguments to a record file, so a test can see which build was
 * started and how. Failures leave a log and the marker beside the recovery copy. The remaining
 * tests cover the helper's command line, its wait for the app to end, and the digest check it
 * relies on.
 */
#include "app/updates/update_helper.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "app/updates/file_digest.h"
#include "install_fixture.h"
#include "platform/process.h"
#include "platform/sys_error.h"

namespace qorv {
namespace {

namespace fs = std::filesystem;
using test::build_script;
using test::InstallFolder;
using test::read_file;
using test::wait_for_file;
using test::write_executable;
using test::write_file;

// An installed build A with an update to build B staged beside it, as the hand-off leaves it.
struct StagedUpdate {
  // Members are initialised in the order of declaration, and each path is built from those above
  // it; the scripts also need the record path. Moving a member up could make it read one that is
  // not yet constructed.
  test::TempDir root;
  fs::path folder = root / "app";
  fs::path installed = folder / "quorvane";
  fs::path previous = folder / "quorvane-previous-Ab3dE9";
  fs::path recovery = previous / "quorvane";
  fs::path next = previous / "next";
  // This file appears only when one of the builds has been started.
  fs::path record = root / "started";
  fs::path data = root / "data";
  std::string build_a = build_script("A", record);
  std::string build_b = build_script("B", record);
  std::string sha_a;
  std::string sha_b;

  StagedUpdate() {
    write_executable(installed, build_a);
    write_executable(recovery, build_a);
    write_executable(next, build_b);
    write_file(previous / "update-in-progress", "");
    // The digests are taken from the files as written. The one for build A fits both the installed
    // executable and the recovery copy, as they have the same content.
    sha_a = *sha256_of_path(installed);
    sha_b = *sha256_of_path(next);
  }

  // The space in the last argument shows that arguments reach the build whole and are not split by
  // a shell.
  RestartRequest request() const { return {installed, data, {"--data", "/some where"}}; }
  std::expected<void, UpdateError> finish(bool restart) const {
    return finish_update(installed, recovery, sha_a, sha_b, restart, request());
  }
  std::string error_log() const { return read_file(previous / "update-error.log"); }
};

TEST(UpdateHelper, FinishWithoutRestartInstallsTheNewBuild) {
  StagedUpdate update;
  ASSERT_TRUE(update.finish(false));
  EXPECT_EQ(read_file(update.installed), update.build_b);
  // The staged build and the marker are gone, which leaves the folder as a finished update whose
  // copy can still be used for recovery.
  EXPECT_EQ(InstallFolder::names_in(update.previous), std::set<std::string>{"quorvane"});
  EXPECT_EQ(InstallFolder::mode_of(update.installed), 0755u);
  EXPECT_FALSE(fs::exists(update.record));
}

TEST(UpdateHelper, FinishWithRestartStartsTheNewBuildAsItself) {
  StagedUpdate update;
  ASSERT_TRUE(update.finish(true));
  // The build runs in its own process, so its record has to be waited for. Both variables are
  // unset because the program started is the installed path itself.
  EXPECT_EQ(wait_for_file(update.record),
            "tag=B\nhome=unset\nrecovery=unset\narg=--data\narg=/some where\n");
  EXPECT_EQ(InstallFolder::names_in(update.previous), std::set<std::string>{"quorvane"});
}

TEST(UpdateHelper, ChangedFilesStopTheUpdateAndTheInstalledVersionIsRestarted) {
  StagedUpdate update;
  // The staged file no longer has the digest of build B, so the helper must stop before it
  // replaces anything.
  write_file(update.next, "tampered");
  auto finished = update.finish(true);
  ASSERT_FALSE(finished);
  const std::string expected = "The update or the installed app changed. The verified previous "
                               "version is at " + update.installed.string() + ".";
  EXPECT_EQ(finished.error().text, expected);
  EXPECT_EQ(update.error_log(), expected);
  EXPECT_EQ(read_file(update.installed), update.build_a);
  // The marker stays, so a later cleanup still sees this update as unfinished.
  EXPECT_TRUE(fs::exists(update.previous / "update-in-progress"));
  // The installed executable is the verified version: started as itself.
  EXPECT_EQ(wait_for_file(update.record),
            "tag=A\nhome=unset\nrecovery=unset\narg=--data\narg=/some where\n");

  // A second report keeps the first one's text.
  fs::remove(update.record);
  // With the installed file changed too, only the recovery copy still has the digest of build A,
  // and the new report names that path instead.
  write_file(update.installed, "changed too");
  auto again = update.finish(false);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text,
            "The update or the installed app changed. The verified previous version is at " +
                update.recovery.string() + ".");
  // The log keeps the original cause, while the caller gets the newer text.
  EXPECT_EQ(update.error_log(), expected);
}

TEST(UpdateHelper, ANewBuildThatCannotStartIsRolledBack) {
  StagedUpdate update;
  // The content and thus the digest are unchanged, so the checks pass and the failure comes only
  // when the installed build is started.
  fs::permissions(update.next, fs::perms(0644));  // execve refuses it
  auto finished = update.finish(true);
  ASSERT_FALSE(finished);
  const std::string expected = platform::SysError{EACCES}.text() +
                               " The verified previous version is at " +
                               update.installed.string() + ".";
  EXPECT_EQ(finished.error().text, expected);
  EXPECT_EQ(update.error_log(), expected);
  EXPECT_EQ(read_file(update.installed), update.build_a);
  EXPECT_EQ(InstallFolder::mode_of(update.installed), 0755u);
  // The staged build was used up by the install and is not put back. The recovery copy survives
  // the rollback, which restored build A at the installed path.
  EXPECT_EQ(InstallFolder::names_in(update.previous),
            (std::set<std::string>{"quorvane", "update-in-progress", "update-error.log"}));
  EXPECT_EQ(wait_for_file(update.record),
            "tag=A\nhome=unset\nrecovery=unset\narg=--data\narg=/some where\n");
}

TEST(UpdateHelper, TheReportNamesTheVerifiedVersionOrThatNoneRemains) {
  StagedUpdate update;
  // Only the installed executable can now be verified, so the report has to name it.
  write_file(update.recovery, "not build A");
  auto report = report_update_failure(update.installed, update.recovery, update.sha_a, false,
                                      update.request(), UpdateError::other("It broke."));
  EXPECT_EQ(report.text, "It broke. The verified previous version is at " +
                             update.installed.string() + ".");
  write_file(update.installed, "not build A either");
  // The log keeps the first report it is given, so it must go before the second text can be
  // written.
  fs::remove(update.previous / "update-error.log");
  auto none = report_update_failure(update.installed, update.recovery, update.sha_a, true,
                                    update.request(), UpdateError::other("It broke."));
  EXPECT_EQ(none.text, "It broke. No verified previous version remains at " +
                           update.installed.string() + " or " + update.recovery.string() + ".");
  EXPECT_EQ(update.error_log(), none.text);
  // Restart was requested this time, but neither path has the expected digest, and an unverified
  // file is not started.
  EXPECT_FALSE(fs::exists(update.record));  // nothing verified to restart
}

TEST(UpdateHelper, ARecoveryCopyRestartsInRecoveryMode) {
  StagedUpdate update;
  // The program started is not the installed path, so the build is told its data folder and which
  // executable it stands in for. The empty argument list leaves no argument lines in the record.
  ASSERT_TRUE(restart_version(update.recovery, update.installed, update.data, {}));
  EXPECT_EQ(wait_for_file(update.record), "tag=A\nhome=" + update.data.string() +
                                              "\nrecovery=" + update.installed.string() + "\n");
  auto missing = restart_version(update.folder / "absent", update.installed, update.data, {});
  ASSERT_FALSE(missing);
  // A program that cannot be started is reported to the caller at once, with the system's error
  // code.
  EXPECT_EQ(missing.error().code, ENOENT);
}

TEST(UpdateHelper, ReadsItsCommandLine) {
  const std::string sha(64, 'a');
  // The order is the flag, process id, new digest, installed digest, restart, data folder, and
  // then the app's own arguments. Defaults are valid, so each case spoils one value.
  auto with = [&](std::string pid, std::string installed_sha = std::string(64, 'a'),
                  std::string restart = "true") {
    return std::vector<std::string>{"--finish-desktop-update", pid, "anything", installed_sha,
                                    restart, "/data", "--data", "/x"};
  };
  struct Case {
    std::vector<std::string> args;
    bool valid;
    unsigned pid;
  };
  // The process id must fit 32 bits: 4294967295 is accepted, and one more is refused instead of
  // wrapping to 0. A single leading plus is allowed. The installed digest must be 64 lower-case
  // hex digits, and restart exactly "true" or "false". The last case stops before the data folder,
  // which is required.
  const std::vector<Case> cases = {
      {with("1234"), true, 1234},
      {with("+1234"), true, 1234},
      {with("4294967295"), true, 4294967295u},
      {with("4294967296"), false, 0},
      {with("-5"), false, 0},
      {with("+"), false, 0},
      {with("-"), false, 0},
      {with(""), false, 0},
      {with("12a"), false, 0},
      {with("++1"), false, 0},
      {with("1", std::string(63, 'a') + "A"), false, 0},
      {with("1", std::string(63, 'a')), false, 0},
      {with("1", sha, "yes"), false, 0},
      {with("1", sha, "True"), false, 0},
      {with("\xff"), false, 0},
      {{"--finish-desktop-update", "1", "x", sha, "false"}, false, 0},
  };
  for (const Case& c : cases) {
    // Even the shortest case has five entries, so index 4 exists.
    SCOPED_TRACE(c.args[1] + " " + c.args[3] + " " + c.args[4]);
    const auto call = parse_helper_arguments(c.args);
    ASSERT_EQ(call.has_value(), c.valid);
    if (c.valid) {
      EXPECT_EQ(call->pid, c.pid);
    }
  }
  const auto call = parse_helper_arguments(with("7", sha, "false"));
  ASSERT_TRUE(call);
  // The new digest is taken as it stands; a wrong one can only fail later, when the staged file is
  // compared with it.
  EXPECT_EQ(call->new_sha256, "anything");
  EXPECT_EQ(call->installed_sha256, sha);
  EXPECT_FALSE(call->restart);
  EXPECT_EQ(call->data_folder, fs::path("/data"));
  EXPECT_EQ(call->app_args, (std::vector<std::string>{"--data", "/x"}));
  // The hand-off writes what the helper reads.
  const auto round = parse_helper_arguments(
      helper_arguments(42, "new", sha, true, "/data", std::vector<std::string>{"-x"}));
  ASSERT_TRUE(round);
  EXPECT_EQ(round->pid, 42u);
  EXPECT_TRUE(round->restart);
  EXPECT_EQ(round->app_args, std::vector<std::string>{"-x"});
}

TEST(UpdateHelper, WaitsForTheAppToEnd) {
  platform::SpawnOptions sleeper;
  sleeper.program = "/bin/sleep";
  sleeper.args = {"30"};
  auto running = platform::spawn(sleeper);
  ASSERT_TRUE(running);
  // The child sleeps for 30 seconds, so a limit of 100 milliseconds is sure to run out first.
  auto waited = wait_for_app_exit(static_cast<unsigned>(running->pid()), std::chrono::milliseconds(100));
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().text, "The app did not exit.");

  // An ended process counts as ended, reaped or not.
  ASSERT_TRUE(running->kill());
  // The killed child has not been reaped and still occupies its process id, so testing only
  // whether the id exists would wait until the limit.
  EXPECT_TRUE(wait_for_app_exit(static_cast<unsigned>(running->pid()), std::chrono::seconds(10)));
  ASSERT_TRUE(running->wait());
  EXPECT_TRUE(wait_for_app_exit(static_cast<unsigned>(running->pid()), std::chrono::seconds(10)));
  // This number is above 2147483647, the largest 32-bit signed process id, so no process can have
  // it. It must count as ended and not turn into a negative id.
  EXPECT_TRUE(wait_for_app_exit(4000000000u, std::chrono::seconds(1)));
}

TEST(UpdateHelper, MatchesOnlyPlainFilesWithTheDigest) {
  StagedUpdate update;
  EXPECT_TRUE(matches_sha256(update.installed, update.sha_a));
  EXPECT_FALSE(matches_sha256(update.installed, update.sha_b));
  EXPECT_FALSE(matches_sha256(update.installed, std::string(64, 'A')));
  // The link's target has the right digest, yet the link is refused, because it could be pointed
  // at another file after the check.
  fs::create_symlink(update.installed, update.folder / "link");
  EXPECT_FALSE(matches_sha256(update.folder / "link", update.sha_a));
  // A folder and a missing path give a plain false, so callers need no separate error handling for
  // them.
  EXPECT_FALSE(matches_sha256(update.previous, update.sha_a));
  EXPECT_FALSE(matches_sha256(update.folder / "absent", update.sha_a));
}

}  // namespace
}  // namespace qorv
