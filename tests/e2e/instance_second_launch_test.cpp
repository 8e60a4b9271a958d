// Later launches of the real program while one window runs: they hand their arguments over the
// session bus and end; the running window answers them.
#include <gtest/gtest.h>

#include "e2e/program_run.h"
#include "support/temp_dir.h"

namespace qorv::test {
namespace {

using namespace std::chrono_literals;

// Starts one program per test and leaves it running while the test launches the program again.
// Those launches are judged by their exit status, and their effect by the first program's log,
// page events and dialogs.
class SecondLaunch : public testing::Test {
 protected:
  void SetUp() override {
    // Started here and not in a constructor, so that the ASSERT can stop the test. Waiting for
    // "notices ready" matters: before it the page is not yet listening for what a later launch
    // brings.
    run_.emplace(dir_, ProgramRun::Options{});
    ASSERT_TRUE(run_->wait_for_page_event("notices ready", 30s)) << run_->log();
  }
  void TearDown() override {
    // Runs after a failed SetUp as well, so `run_` is checked first.
    if (run_) close_window_of(run_->pid());
  }

  // The folder the running program uses; a launch that names it counts as one for the same data.
  std::string data() const { return run_->data_folder().string(); }

  // Declared before `run_`, so it is destroyed after it and the folder outlasts the program
  // working in it.
  TempDir dir_;
  std::optional<ProgramRun> run_;
};

TEST_F(SecondLaunch, ProjectFileIsHandedToThePage) {
  // Just the path is handed over; the test writes no such file, and checks the announcement, not a
  // read.
  const std::string project = (dir_ / "parts" / "bracket.qorv").string();
  const auto status = launch_again(dir_, {"--import-qorv", project, "--data", data()});
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success()) << status->text();
  EXPECT_TRUE(run_->wait_for_log("another launch handed over", 10s)) << run_->log();
  EXPECT_TRUE(run_->wait_for_page_event("project-file announced", 10s)) << run_->log();
  EXPECT_TRUE(run_->dialogs().empty());
}

TEST_F(SecondLaunch, ProjectFileForAnotherDataFolderIsRefusedWithAWarning) {
  const std::string other = (dir_ / "other-data").string();
  const auto status = launch_again(dir_, {"--import-qorv", (dir_ / "x.QORV").string(), "--data", other});
  ASSERT_TRUE(status);
  // A refused launch still exits with success: the refusal is shown by the window already open,
  // not by the launch that ends.
  EXPECT_TRUE(status->success());
  ASSERT_TRUE(run_->wait_for_dialogs(1, 10s)) << run_->log();
  const auto dialog = run_->dialogs()[0];
  EXPECT_EQ(dialog["title"], "Quorvane is already open");
  EXPECT_NE(dialog["message"].get<std::string>().find("The Quorvane you started would use " + other +
                                                       ". Close this window first to work with that data."),
            std::string::npos)
      << dialog.dump();
  // Checked after the warning has appeared, when the hand-over has been dealt with; earlier, an
  // empty list would prove little.
  EXPECT_TRUE(run_->page_events("project-file announced").empty());
}

TEST_F(SecondLaunch, SameFolderLaunchIsANoticeInThePage) {
  const auto status = launch_again(dir_, {"--data", data()});
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());
  // The space at the prefix's end matters: "notices ready", reported during SetUp, would match
  // "notice" without it.
  ASSERT_TRUE(run_->wait_for_page_event("notice ", 10s)) << run_->log();
  const auto notice = nlohmann::json::parse(run_->page_events("notice ").at(0), nullptr, false);
  EXPECT_EQ(notice.value("title", ""), "Quorvane is already open") << notice;
  EXPECT_NE(notice.value("body", "").find("with its data in " + data() + "."), std::string::npos) << notice;
  EXPECT_TRUE(run_->dialogs().empty());
}

TEST_F(SecondLaunch, LaunchWithOtherOptionsIsAWarningDialog) {
  // The folder is the running one's, so `--verbose` alone turns the page notice of the test above
  // into a dialog.
  const auto status = launch_again(dir_, {"--data", data(), "--verbose"});
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());
  ASSERT_TRUE(run_->wait_for_dialogs(1, 10s)) << run_->log();
  const auto dialog = run_->dialogs()[0];
  EXPECT_EQ(dialog["title"], "Quorvane is already open");
  EXPECT_NE(dialog["message"].get<std::string>().find("It was not started again with --verbose."), std::string::npos)
      << dialog.dump();
}

// A page download loads no page, whatever becomes of it: after one whose save dialog was
// cancelled the page still listens, and a later launch's notice reaches it, not a native dialog.
TEST(SecondLaunchAfterADownload, TheNoticeStillReachesThePage) {
  TempDir dir;
  ProgramRun run(dir, {.environment = {{"DEMO_SERVER_PAGE_ACTIONS", "Download STL"}}, .dialog_paths = {""}});
  // The page starts the download once it listens for notices.
  ASSERT_TRUE(run.wait_for_page_event("notices ready", 30s)) << run.log();
  // Launching before the save dialog has been asked for would test nothing about the time after a
  // download.
  ASSERT_TRUE(eventually(30s, [&] { return run.file_dialogs().size() == 1; })) << run.log();
  EXPECT_EQ(run.file_dialogs()[0]["suggested_name"], "bracket.stl");

  const auto status = launch_again(dir, {"--data", run.data_folder().string()});
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success()) << status->text();
  EXPECT_TRUE(run.wait_for_page_event("notice ", 10s)) << run.log();
  const auto dialogs = run.dialogs();
  // The message is built only when the check fails, so `front()` is never called on an empty list.
  EXPECT_TRUE(dialogs.empty()) << dialogs.front().dump();
  EXPECT_TRUE(close_window_of(run.pid()));
  EXPECT_TRUE(run.wait_exit(15s));
}

}  // namespace
}  // namespace qorv::test

namespace qorv::test {
namespace {

TEST(SecondLaunchWithoutBus, TheProgramSaysSoAndRunsOn) {
  TempDir dir;
  // The bus address names a socket in the test's fresh folder that nothing creates, so connecting
  // to the session bus fails.
  ProgramRun run(dir, {.args = {},
                       .environment = {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string()}},
                       .dialog_answers = {}});
  // The painted page shows that the program carried on without the bus. The log is copied only
  // after this, and both parts of the message must be in it by then.
  ASSERT_TRUE(run.wait_for_log("startup page painted", 30s)) << run.log();
  const std::string log = run.log();
  EXPECT_NE(log.find("single-instance coordination is off: "), std::string::npos) << log;
  EXPECT_NE(log.find("; a later launch opens a window of its own"), std::string::npos) << log;
  EXPECT_TRUE(close_window_of(run.pid()));
  EXPECT_TRUE(run.wait_exit(15s));
}

}  // namespace
}  // namespace qorv::test
