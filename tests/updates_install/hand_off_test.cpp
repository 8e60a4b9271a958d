/*
 * Checks what becomes of a staged update when the app ends. SetUp stages one in a temporary
 * install folder whose executable is a recording script, so a start of the installed build shows
 * up as the file `record`. The tests move the staged update into hand_off_pending and then judge
 * by what is left: files in the staging folder, the update lock and the record. The last test
 * covers the arguments a restarted build is given.
 */
#include "app/updates/hand_off.h"

#include <gtest/gtest.h>

#include "app/updates/staging.h"
#include "install_fixture.h"

namespace qorv {
namespace {

namespace fs = std::filesystem;
using test::build_script;
using test::InstallFolder;
using test::read_file;
using test::wait_for_file;
using test::write_executable;
using test::write_file;

// A staged update of an installed stand-in build (a script that records its starts).
struct HandOff : ::testing::Test {
  InstallFolder app;
  fs::path record = app.root / "started";
  PendingUpdate staged;
  fs::path folder;
  // Failures are reported on standard error, not in a message box.
  test::ScopedEnv no_display{"DISPLAY", nullptr};
  test::ScopedEnv no_wayland{"WAYLAND_DISPLAY", nullptr};

  void SetUp() override {
    write_executable(app.installed, build_script("A", record));
    // The callback takes the place of the download: it has to write `next` and report success.
    auto result = stage_update(app.installed, "new-sha", [](const fs::path&, const std::string&, const fs::path& next) {
      write_file(next, "new build");
      return std::expected<void, UpdateError>{};
    }, true);
    ASSERT_TRUE(result);
    staged = std::move(*result);
    // Noted now because the tests move `staged` away and still need to look into its folder.
    folder = staged.folder.path();
  }
  // The lock taken to find out is a temporary and ends with the expression, so asking does not
  // keep it.
  bool lock_free() { return static_cast<bool>(open_update_lock(app.folder)); }
};

TEST_F(HandOff, AnUncleanShutdownKeepsTheStagedFilesAndEndsTheLock) {
  hand_off_pending(std::move(staged), false, app.root / "data", {});
  EXPECT_EQ(InstallFolder::names_in(folder), (std::set<std::string>{"update-in-progress", "next", "quorvane"}));
  EXPECT_TRUE(lock_free());
  EXPECT_FALSE(fs::exists(record));
}

TEST_F(HandOff, ARecoveryCopyThatChangedIsNotStartedAndTheInstalledBuildIsRestarted) {
  // The copy no longer has the bytes of the installed build, which makes the hand-off stop before
  // the helper is started.
  write_file(folder / "quorvane", "changed");
  int released = 0;
  HandOffHooks hooks;
  hooks.release_instance = [&] { ++released; };
  hand_off_pending(std::move(staged), true, app.root / "data", {"--import-qorv", "/p/a.QORV", "--data", "/d"},
                   hooks);
  const std::string expected = "Cannot verify the update helper against the installed app. The verified "
                               "previous version is at " + app.installed.string() + ".";
  EXPECT_EQ(read_file(folder / "update-error.log"), expected);
  EXPECT_EQ(released, 1);
  // Started as itself, without the project file it was opened with.
  EXPECT_EQ(wait_for_file(record), "tag=A\nhome=unset\nrecovery=unset\narg=--data\narg=/d\n");
  EXPECT_TRUE(lock_free());
  EXPECT_TRUE(fs::exists(folder / "next"));  // left for the next start's clean-up
}

TEST(RestartArguments, DropOnlyAWholeProjectFileHandOver) {
  using Args = std::vector<std::string>;
  // The pair is dropped when the path is absolute, ends in .qorv in whatever letter case, and is
  // followed by nothing or by `--data`. Otherwise the arguments come back unchanged, as with
  // `--other` behind the pair.
  const std::vector<std::pair<Args, Args>> cases = {
      {{"--import-qorv", "/p/a.qorv"}, {}},
      {{"--import-qorv", "/p/a.QoRv", "--data", "/d"}, {"--data", "/d"}},
      {{"--import-qorv", "relative.qorv"}, {"--import-qorv", "relative.qorv"}},
      {{"--import-qorv", "/p/a.txt"}, {"--import-qorv", "/p/a.txt"}},
      {{"--import-qorv", "/p/a.qorv", "--other"}, {"--import-qorv", "/p/a.qorv", "--other"}},
      {{"--data", "/d"}, {"--data", "/d"}},
      {{}, {}},
  };
  for (const auto& [args, expected] : cases) EXPECT_EQ(restart_arguments(args), expected);
}

}  // namespace
}  // namespace qorv
