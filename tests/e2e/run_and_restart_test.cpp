/*
 * Runs the whole program against a demo server and checks what a user meets when the server
 * starts, dies, is restarted or cannot start. Each test builds a `ProgramRun` in a fresh folder,
 * waits for a log line, server start, window or dialog that proves a stage was reached, and then
 * kills the server or closes the window. The waits matter for more than timing: records are
 * indexed directly afterwards, so an entry must be known to exist first. Exit codes separate a
 * normal close (0) from quitting after a server failure (1).
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>


#include "e2e/program_run.h"
#include "support/loopback_http.h"

namespace qorv::test {
namespace {

using namespace std::chrono_literals;

// An upper bound for a first start on a slow machine; the waits return as soon as their condition
// holds.
constexpr auto start_limit = 90s;

// Ended: no such process, or a zombie that only waits to be reaped by whoever adopted it.
bool process_gone(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  // The entry under /proc disappears once the process is reaped, so a file that cannot be read
  // means it is gone.
  if (!std::getline(stat, text)) return true;
  // The line reads "pid (name) state ...", and the name may itself hold brackets, so the last ")"
  // is the one to look for. In "4242 (a) b) Z 1" it is the one before " Z", the state of a zombie.
  const auto end_of_name = text.rfind(')');
  return end_of_name == std::string::npos || text.compare(end_of_name, 3, ") Z") == 0 ||
         text.compare(end_of_name, 3, ") X") == 0;
}

int server_pid(const nlohmann::json& start) { return start.at("pid").get<int>(); }

// The port a restart asked for: the value of the last "--port" pair of its arguments.
int last_port_argument(const nlohmann::json& start) {
  const auto args = start.at("args").get<std::vector<std::string>>();
  // Walks backwards so that a later pair wins over an earlier one. For {"--desktop", "--port",
  // "0", "--port", "41000"}, i starts at 5, args[3] matches and 41000 is returned. Fewer than two
  // arguments skip the loop and give -1.
  for (std::size_t i = args.size(); i >= 2; --i) {
    if (args[i - 2] == "--port") return std::stoi(args[i - 1]);
  }
  return -1;
}

bool server_answers(int port) { return loopback_answers(port, "/api/desktop-info"); }

TEST(Run, ShowsTheServersPageAndStopsTheServerWhenTheWindowCloses) {
  TempDir dir;
  ProgramRun run(dir, {});
  ASSERT_TRUE(run.wait_for_log("startup navigated", start_limit)) << run.log();
  // The summary comes with the first paint of the server's page.
  ASSERT_TRUE(run.wait_for_log("startup summary", 30s)) << run.log();

  const auto starts = run.server_starts();
  ASSERT_EQ(starts.size(), 1u);
  const auto args = starts[0].at("args").get<std::vector<std::string>>();
  EXPECT_EQ(args, (std::vector<std::string>{"--desktop", "--port", "0"}));
  // A missing variable reads as an empty string and fails the length check below instead of
  // throwing.
  const std::string token = starts[0].at("env").value("QORV_SAVE_TOKEN", "");
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;

  EXPECT_EQ(run.close_window_and_wait(), "exit code: 0");
  // The server may take a moment to end after the program has, so this polls rather than checking
  // once.
  EXPECT_TRUE(eventually(5s, [&] { return process_gone(server_pid(starts[0])); }));
  EXPECT_TRUE(run.dialogs().empty());
}

TEST(Run, RestartsTheServerOnTheSamePortAfterEachUnexpectedEndUntilTheUserQuits) {
  TempDir dir;
  // The text the demo server writes to standard error should come back as the last part of the
  // dialog's message.
  ProgramRun run(dir, {.environment = {{"DEMO_SERVER_STDERR", "demo-server: about to fail"}},
                       .dialog_answers = {"Restart server", "Quit"}});
  ASSERT_TRUE(run.wait_for_log("startup navigated", start_limit)) << run.log();
  ASSERT_TRUE(run.wait_for_server_starts(1, 5s));
  const int first_pid = server_pid(run.server_starts()[0]);
  // SIGKILL cannot be caught, so the server gets no chance to shut down in order and its end is
  // unexpected to the program.
  ASSERT_EQ(::kill(first_pid, SIGKILL), 0);

  ASSERT_TRUE(run.wait_for_dialogs(1, 30s)) << run.log();
  const auto asked = run.dialogs()[0];
  EXPECT_EQ(asked.at("title"), "Quorvane");
  EXPECT_EQ(asked.at("kind"), "error");
  EXPECT_EQ(asked.at("buttons"), nlohmann::json({"Restart server", "Quit"}));
  EXPECT_EQ(asked.at("parent"), true);
  EXPECT_EQ(asked.at("message"),
            "The Quorvane server stopped unexpectedly. Restart it to continue editing.\n\n"
            "demo-server: about to fail");

  ASSERT_TRUE(run.wait_for_server_starts(2, 30s)) << run.log();
  const auto restart = run.server_starts()[1];
  const auto restart_args = restart.at("args").get<std::vector<std::string>>();
  ASSERT_GE(restart_args.size(), 5u);
  // The first start's arguments, then the port the window already uses.
  EXPECT_EQ(std::vector<std::string>(restart_args.begin(), restart_args.begin() + 3),
            (std::vector<std::string>{"--desktop", "--port", "0"}));
  // The earlier "--port 0" is still in the list, so the port has to be read from the last pair.
  const int port = last_port_argument(restart);
  ASSERT_GT(port, 0);
  EXPECT_TRUE(eventually(20s, [&] { return server_answers(port); }));
  // The restarted server must get the same token as the first. The two defaults differ on purpose:
  // if both starts lacked the variable, "" against "x" would still fail.
  EXPECT_EQ(restart.at("env").value("QORV_SAVE_TOKEN", ""), run.server_starts()[0].at("env").value("QORV_SAVE_TOKEN", "x"));

  // A second end is noticed through the restarted server's own channel.
  ASSERT_EQ(::kill(server_pid(restart), SIGKILL), 0);
  ASSERT_TRUE(run.wait_for_dialogs(2, 30s)) << run.log();
  EXPECT_EQ(run.exit_text(30s), "exit code: 1");
  // The second answer was "Quit", so no third start may have been recorded.
  EXPECT_EQ(run.server_starts().size(), 2u);
}

TEST(Run, ClosingTheRestartQuestionWithoutAChoiceQuits) {
  TempDir dir;
  ProgramRun run(dir, {.dialog_answers = {""}});
  ASSERT_TRUE(run.wait_for_log("startup navigated", start_limit)) << run.log();
  ASSERT_TRUE(run.wait_for_server_starts(1, 5s));
  ASSERT_EQ(::kill(server_pid(run.server_starts()[0]), SIGKILL), 0);
  ASSERT_TRUE(run.wait_for_dialogs(1, 30s)) << run.log();
  // A server that wrote nothing to standard error: the two sentences and the blank line.
  EXPECT_EQ(run.dialogs()[0].at("message"),
            "The Quorvane server stopped unexpectedly. Restart it to continue editing.\n\n");
  EXPECT_EQ(run.exit_text(30s), "exit code: 1");
  EXPECT_EQ(run.server_starts().size(), 1u);
}

// Start-up failures after the event loop exists: one blocking error dialog, then exit code 1.
TEST(Run, StartFailuresEndInOneErrorDialogAndExitCodeOne) {
  struct Case {
    const char* name;
    ProgramRun::Options options;
    std::string message;
    bool server_started;
  };
  // The first case fails before any server is started, the second after one has run and exited
  // with code 2. That server wrote nothing to standard error, so its message ends with the blank
  // line.
  const Case cases[] = {
      {"no data folder", {.args = {"--data="}}, "--data needs a folder.", false},
      {"server exits early",
       {.environment = {{"DEMO_SERVER_EXIT_EARLY", "2"}}},
       "The Quorvane server could not start (exit code: 2).\n\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own folder: the records are files in it, and leftovers would spoil the
    // counts below.
    TempDir dir;
    ProgramRun run(dir, c.options);
    ASSERT_TRUE(run.wait_for_dialogs(1, start_limit)) << run.log();
    const auto shown = run.dialogs()[0];
    EXPECT_EQ(shown.at("message"), c.message);
    EXPECT_EQ(shown.at("title"), "Quorvane");
    EXPECT_EQ(shown.at("kind"), "error");
    EXPECT_EQ(run.exit_text(30s), "exit code: 1");
    EXPECT_EQ(run.dialogs().size(), 1u);
    EXPECT_EQ(!run.server_starts().empty(), c.server_started);
    if (c.server_started) {
      // The log is open once a data folder was found; its lines lose trailing white space.
      const std::string logged = "error: " + c.message.substr(0, c.message.find_last_not_of('\n') + 1);
      EXPECT_NE(run.log().find(logged), std::string::npos) << run.log();
    }
  }
}

}  // namespace
}  // namespace qorv::test

namespace qorv::test {
namespace {

TEST(Run, ARestartWithTheCopyGoneFailsWithTheReasonAndDoesNotUnpackAgain) {
  TempDir dir;
  ProgramRun run(dir, {.dialog_answers = {"Restart server"}});
  ASSERT_TRUE(run.wait_for_log("startup navigated", start_limit)) << run.log();
  // On Linux, deleting a file does not stop a process that already runs from it, so the first
  // server lives on until the kill below. The restart then finds no copy to run.
  for (const auto& entry : std::filesystem::directory_iterator(run.data_folder() / "cache" / "server")) {
    if (entry.path().filename().string().starts_with("quorvane-server-")) std::filesystem::remove(entry.path());
  }
  ASSERT_EQ(::kill(server_pid(run.server_starts()[0]), SIGKILL), 0);
  // The first dialog is the restart question, the second the failure that follows its answer.
  ASSERT_TRUE(run.wait_for_dialogs(2, 30s)) << run.log();
  const auto failure = run.dialogs()[1];
  EXPECT_EQ(failure.at("message"), "no copy yet");
  EXPECT_EQ(failure.at("kind"), "error");
  EXPECT_EQ(run.exit_text(30s), "exit code: 1");
  // The failed restart never reached the point where a server records its start.
  EXPECT_EQ(run.server_starts().size(), 1u);
}

TEST(Run, ClosingTheWindowBeforeTheServerIsReadyEndsWithCodeZero) {
  TempDir dir;
  // The server holds back its announcement for 60 seconds, which keeps the program in the stage
  // before navigation while the window is closed.
  ProgramRun run(dir, {.environment = {{"DEMO_SERVER_ANNOUNCE_DELAY_MS", "60000"}}});
  ASSERT_TRUE(run.wait_for_log("startup window built", start_limit)) << run.log();
  // The last check reads the pid of the first start, so that record has to exist before the window
  // closes.
  ASSERT_TRUE(run.wait_for_server_starts(1, 30s));
  EXPECT_EQ(run.close_window_and_wait(), "exit code: 0");
  EXPECT_EQ(run.log().find("startup navigated"), std::string::npos);
  // Nobody stopped the server that never announced itself; it ends with the program.
  EXPECT_TRUE(eventually(10s, [&] { return process_gone(server_pid(run.server_starts()[0])); }));
}

TEST(Run, ARecoveryCopyShowsTheRecoveryNoticeAfterStartUp) {
  TempDir dir;
  ProgramRun run(dir, {.environment = {{"QORV_RECOVERY_INSTALL", ""}}});
  ASSERT_TRUE(run.wait_for_dialogs(1, start_limit)) << run.log();
  const auto notice = run.dialogs()[0];
  EXPECT_EQ(notice.at("title"), "Desktop update interrupted");
  EXPECT_EQ(notice.at("kind"), "info");
  EXPECT_EQ(notice.at("message"),
            "The update failed and the previous version could not be restored to . This window is running the "
            "recovery copy with your original library. Repair the installation before updating again.");
  EXPECT_TRUE(run.wait_for_log("startup navigated", 5s));
  EXPECT_EQ(run.close_window_and_wait(), "exit code: 0");
}

}  // namespace
}  // namespace qorv::test

namespace qorv::test {
namespace {

// The system's own dialog: Return takes its default button, "Restart server".
TEST(Run, TheSystemsRestartDialogRestartsOnReturn) {
  TempDir dir;
  // With the real dialogs nothing is written to the dialog record, so the test has to find the
  // dialog by its window.
  ProgramRun run(dir, {.real_dialogs = true});
  ASSERT_TRUE(run.wait_for_log("startup navigated", start_limit)) << run.log();
  std::vector<std::string> before;
  // Remembers the windows that exist before the server dies; the assignment inside the condition
  // keeps the list that ended the wait.
  ASSERT_TRUE(eventually(15s, [&] { return !(before = visible_windows_of(run.pid())).empty(); }));
  ASSERT_EQ(::kill(server_pid(run.server_starts()[0]), SIGKILL), 0);

  std::string dialog;
  ASSERT_TRUE(eventually(30s, [&] {
    for (const std::string& window : visible_windows_of(run.pid())) {
      // A window that was not in the earlier list is taken to be the dialog.
      if (std::find(before.begin(), before.end(), window) == before.end()) dialog = window;
    }
    return !dialog.empty();
  }));
  ASSERT_TRUE(press_keys_in(dialog, "Return"));
  ASSERT_TRUE(run.wait_for_server_starts(2, 30s)) << run.log();
  EXPECT_TRUE(eventually(20s, [&] { return server_answers(last_port_argument(run.server_starts()[1])); }));

  EXPECT_EQ(run.close_window_and_wait(), "exit code: 0");
}

}  // namespace
}  // namespace qorv::test
