/*
 * Launches the demo server as a real child process and checks what launch_server and stop_server
 * make of its behaviour, which DEMO_SERVER_ variables control. A launch gives either an
 * announcement with a handle or a message for the user. The handle then goes to stop_server, which
 * tells whether the server stopped cleanly. Beside this runs the ended channel: it carries a text
 * when a started server ends unexpectedly, and otherwise just disconnects.
 */
#include <signal.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "demo_server_fixture.h"
#include "server/server_copy.h"
#include "server/server_output.h"
#include "server/server_start.h"
#include "support/temp_dir.h"
#include "support/test_child.h"
#include "test_log.h"

namespace qorv {
namespace {

using namespace std::chrono_literals;

TEST(LaunchServer, ReadyServerIsStartedAndStopsCleanly) {
  DemoServer demo;
  auto launched = demo.launch();
  ASSERT_TRUE(launched) << launched.error();
  EXPECT_EQ(launched->announcement.origin, fmt::format("http://127.0.0.1:{}", demo.port));
  EXPECT_EQ(launched->announcement.data, demo.canonical_data());
  EXPECT_EQ(launched->handle.data, demo.canonical_data());
  EXPECT_TRUE(launched->handle.stdin_pipe);
  // The pid is kept because the handle is moved away by the stop.
  int pid = launched->handle.process.pid();
  EXPECT_TRUE(stop_server(std::move(launched->handle)));
  // Signal 0 sends nothing and only asks whether the process exists. It would still succeed for a
  // dead child that nobody has waited for.
  EXPECT_NE(::kill(pid, 0), 0);  // ended and reaped
  // Stopping is no unexpected end: the watchdog's channel only disconnects.
  EXPECT_EQ(demo.ended.receive_for(5s).error(), ReceiveFailure::disconnected);
}

// Three copying lines come before the ready line. The launch must wait through them, yet the log
// may hold the startup mark just once.
TEST(LaunchServer, CopyingLinesAreWaitedThroughAndMarkedOnce) {
  DemoServer demo;
  auto launched = demo.launch({{"DEMO_SERVER_COPYING", "3"}, {"DEMO_SERVER_COPYING_INTERVAL_MS", "20"}});
  ASSERT_TRUE(launched) << launched.error();
  std::string log = test::desktop_log_text();
  auto first = log.find("startup server copying the earlier data folder at");
  EXPECT_NE(first, std::string::npos);
  EXPECT_EQ(log.find("startup server copying the earlier data folder at", first + 1), std::string::npos);
  EXPECT_TRUE(stop_server(std::move(launched->handle)));
}

// The server announces the link while the launch expects the canonical folder, so the two agree
// only after the link is resolved.
TEST(LaunchServer, DataFolderReachedThroughALinkIsTheSameFolder) {
  DemoServer demo;
  std::filesystem::create_directory_symlink(demo.data, demo.dir / "link");
  auto launched = demo.launch({{"DEMO_SERVER_DATA", (demo.dir / "link").string()}});
  ASSERT_TRUE(launched) << launched.error();
  EXPECT_TRUE(stop_server(std::move(launched->handle)));
}

// An unacceptable line is quoted back, and a valid line for another folder names both folders. An
// exit before the announcement gives the code or signal, a blank line and the error output: two
// error lines and code 4 give "(exit code: 4).", the blank line, then both lines. Error output
// that reads as a busy port replaces all of that with the port message.
TEST(LaunchServer, FailedStartsGiveTheirMessages) {
  DemoServer demo;
  std::filesystem::create_directories(demo.dir / "other");
  // The messages use canonical paths, and the temporary folder may itself lie behind a link, so
  // the expected texts are built from resolved paths.
  const std::string data = demo.canonical_data().string();
  const std::string other = std::filesystem::canonical(demo.dir / "other").string();
  const std::string ftp_line = "{\"data\":\"" + data + "\",\"origin\":\"ftp://127.0.0.1:21\",\"quorvane\":\"ready\"}";
  struct Case {
    platform::Environment switches;
    std::string message;
  } cases[] = {
      {{{"DEMO_SERVER_ANNOUNCE_LINE", ftp_line}},
       "The Quorvane server announced itself unexpectedly:\n" + ftp_line},
      // Trailing white space goes; the reader sends nothing after the line, so no output follows.
      {{{"DEMO_SERVER_ANNOUNCE_LINE", "Listening  \t"}, {"DEMO_SERVER_STDERR", "warming up"}},
       "The Quorvane server announced itself unexpectedly:\nListening"},
      {{{"DEMO_SERVER_DATA", "relative/folder"}},
       "The Quorvane server announced itself unexpectedly:\n{\"data\":\"relative/folder\",\"origin\":\"http://127.0.0.1:" +
           std::to_string(demo.port) + "\",\"quorvane\":\"ready\"}"},
      {{{"DEMO_SERVER_DATA", other}},
       "The server opened " + other + " instead of " + data + ". Reopen Quorvane to try again."},
      {{{"DEMO_SERVER_EXIT_EARLY", "2"}}, "The Quorvane server could not start (exit code: 2).\n\n"},
      {{{"DEMO_SERVER_STDERR_LINES", "2"}, {"DEMO_SERVER_EXIT_EARLY", "4"}},
       "The Quorvane server could not start (exit code: 4).\n\ndemo-server error line 1\ndemo-server error line 2"},
      {{{"DEMO_SERVER_DIE_SIGNAL", "11"}}, "The Quorvane server could not start (signal 11).\n\n"},
      {{{"DEMO_SERVER_STDERR", "bind: EADDRINUSE"}, {"DEMO_SERVER_EXIT_EARLY", "1"}}, std::string(port_in_use_message)},
      {{{"DEMO_SERVER_STDERR", "the port 4900\nis in use"}, {"DEMO_SERVER_EXIT_EARLY", "1"}},
       std::string(port_in_use_message)},
      // Case matters: "Port" and "In use" do not read as a port in use.
      {{{"DEMO_SERVER_STDERR", "Port In use"}, {"DEMO_SERVER_EXIT_EARLY", "1"}},
       "The Quorvane server could not start (exit code: 1).\n\nPort In use"},
  };
  for (const auto& c : cases) {
    // Each launch puts a new receiver into demo.ended, so the check below concerns this case
    // alone. All cases share one port, so a failed server must be gone before the next starts.
    auto launched = demo.launch(c.switches);
    ASSERT_FALSE(launched) << c.message;
    EXPECT_EQ(launched.error(), c.message);
    // A failed start is never reported as an unexpected end.
    EXPECT_EQ(demo.ended.receive_for(5s).error(), ReceiveFailure::disconnected) << c.message;
  }
}

TEST(LaunchServer, PortTakenByAnotherListenerReadsAsPortInUse) {
  DemoServer demo;
  BusyPort busy(demo.port);
  // Unlike the default port test, this one needs the listener to be its own: the port was only
  // found free earlier, and another process may have taken it since.
  ASSERT_TRUE(busy.ours());
  auto launched = demo.launch();
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error(), port_in_use_message);
}

// The false flag marks a program that did not come from the cache, so a failed spawn is final and
// the missing file is not replaced.
TEST(LaunchServer, MissingProgramThatIsNotCachedIsNotUnpackedAgain) {
  DemoServer demo;
  demo.copy = ServerCopy{demo.dir / "no-server", false};
  auto launched = demo.launch();
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error(),
            "Could not run " + (demo.dir / "no-server").string() + ": No such file or directory (os error 2)");
  // The lower-case wording is what the log gets when a cached copy is unpacked again, so its
  // absence shows there was no second try.
  EXPECT_EQ(test::desktop_log_text().find("could not run " + (demo.dir / "no-server").string()), std::string::npos);
}

// The search moves on by one character after a match, so overlapping matches count too: "aa" is
// found twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The file lacks execute permission, so the first spawn fails with error 13. As the copy is marked
// cached, it is written again and the launch tried once more.
TEST(LaunchServer, CachedCopyThatWillNotRunIsUnpackedOnceMore) {
  DemoServer demo;
  auto path = demo.dir / "copy";
  demo.copy = ServerCopy{path, true};
  test::write_file(path, "not a program");  // removed and written afresh
  auto launched = demo.launch();
  ASSERT_TRUE(launched) << launched.error();
  // The file at the same path must now be the real server, not just something that happened to
  // start.
  EXPECT_EQ(verify_server_copy(path), std::nullopt);
  EXPECT_EQ(count_of(test::desktop_log_text(),
                     "could not run " + path.string() + ": Permission denied (os error 13); unpacking it again\n"),
            1u);
  EXPECT_TRUE(stop_server(std::move(launched->handle)));
}

TEST(LaunchServer, FailedReunpackNamesTheFirstSpawnError) {
  DemoServer demo;
  // A folder with something in it can be neither removed nor replaced by the fresh copy.
  auto path = demo.dir / "copy";
  test::write_file(path / "inside", "x");
  demo.copy = ServerCopy{path, true};
  auto launched = demo.launch();
  ASSERT_FALSE(launched);
  // Running a folder fails with error 13. The user sees that first error, not the one from the
  // failed attempt to replace the folder.
  EXPECT_EQ(launched.error(), "Could not run " + path.string() + ": Permission denied (os error 13)");
}

// Output that ends before an announcement settles that the start has failed, but the process is
// still alive. It has to be killed, which is where signal 9 comes from, or waiting for its exit
// could last forever.
TEST(LaunchServer, ServerThatClosesItsOutputButKeepsRunningIsKilled) {
  DemoServer demo;
  auto launched = demo.launch({{"DEMO_SERVER_CLOSE_STDOUT", "before"}});
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error(), "The Quorvane server could not start (signal 9).\n\n");
}

// Reads the start records the demo server appends to `file`, one JSON object a line.
std::vector<nlohmann::json> read_records(const std::filesystem::path& file) {
  std::vector<nlohmann::json> records;
  std::string text = test::read_file(file);
  std::size_t start = 0;
  while (start < text.size()) {
    // Relies on a newline after each record, as the next one starts just past it. For "{}\n{}\n"
    // the ends are 2 and 5, and the starts 0, 3 and then 6, the length, which ends the loop.
    auto end = text.find('\n', start);
    records.push_back(nlohmann::json::parse(text.substr(start, end - start)));
    start = end + 1;
  }
  return records;
}

// Puts stale QORV_ names and one ordinary name into the test's own environment, which a child
// would normally inherit. The server may see the QORV_ names only with the values handed to the
// launch, while the ordinary setting passes through.
TEST(LaunchServer, ServerGetsItsArgumentsAndOnlyTheProgramsOwnQorvNames) {
  test::ScopedEnv stale_migration("QORV_MIGRATE_FROM", "/stale/folder");
  test::ScopedEnv stale_token("QORV_SAVE_TOKEN", "stale-token");
  test::ScopedEnv other("QORV_TEST_UNRELATED", "x");
  test::ScopedEnv kept("SOME_USER_SETTING", "kept");
  DemoServer demo;
  // The argument with a space must arrive as one, so the list may not pass through anything that
  // splits words.
  demo.arguments.insert(demo.arguments.begin(), {"--user-flag", "two words"});
  demo.environment.emplace_back("QORV_SAVE_TOKEN", "fresh-token");
  auto record = demo.dir / "record.jsonl";
  auto launched = demo.launch({{"DEMO_SERVER_RECORD", record.string()}});
  ASSERT_TRUE(launched) << launched.error();
  int pid = launched->handle.process.pid();
  // Read while the server still runs, because its /proc entry goes away once it has ended and been
  // reaped.
  std::string environ_text = test::read_file(fmt::format("/proc/{}/environ", pid));
  EXPECT_TRUE(stop_server(std::move(launched->handle)));

  auto records = read_records(record);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["args"], (nlohmann::json{"--desktop", "--user-flag", "two words", "--port", std::to_string(demo.port)}));
  EXPECT_EQ(records[0]["env"], (nlohmann::json{{"QORV_DATA_SOURCE", "flag"},
                                               {"QORV_HOME", demo.data.string()},
                                               {"QORV_SAVE_TOKEN", "fresh-token"}}));
  EXPECT_EQ(environ_text.find("QORV_TEST_UNRELATED"), std::string::npos);
  // Entries in environ are separated by zero bytes. The explicit length of 23 keeps that byte in
  // the string, 22 characters plus the zero, so a longer value such as "kept2" would not match.
  EXPECT_NE(environ_text.find(std::string("SOME_USER_SETTING=kept\0", 23)), std::string::npos);
}

// A server is asked to stop by the end of its input. This one ignores that, so it is killed after
// the waiting time, and a kill is no clean stop.
TEST(StopServer, ServerThatIgnoresTheEndOfInputIsKilledAfterTenSeconds) {
  DemoServer demo;
  auto launched = demo.launch({{"DEMO_SERVER_IGNORE_STDIN_END", "1"}});
  ASSERT_TRUE(launched) << launched.error();
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(stop_server(std::move(launched->handle)));
  // The bound lies a second under the ten, which leaves room for timing differences and still
  // shows that the server got its time.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 9s);
}

// Ending by itself is not enough for a clean stop: the exit code must be 0.
TEST(StopServer, AnotherExitCodeIsNoCleanStop) {
  DemoServer demo;
  auto launched = demo.launch({{"DEMO_SERVER_STOP_EXIT_CODE", "3"}});
  ASSERT_TRUE(launched) << launched.error();
  EXPECT_FALSE(stop_server(std::move(launched->handle)));
}

TEST(StopServer, ServerThatEndedEarlierIsReportedToTheWatchdogAndNotKilled) {
  DemoServer demo;
  auto launched = demo.launch({{"DEMO_SERVER_CRASH_AFTER_MS", "50"}, {"DEMO_SERVER_CRASH_CODE", "0"}});
  ASSERT_TRUE(launched) << launched.error();
  // The watchdog sends the server's last error output. With value_or, a timeout or a bare
  // disconnect shows up as "none" in the failure text.
  EXPECT_EQ(demo.ended.receive_for(10s).value_or("none"), "demo-server: ending on request of DEMO_SERVER_CRASH_AFTER_MS");
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(stop_server(std::move(launched->handle)));
  // The server is already gone with exit code 0, so the stop counts as clean and must not use up
  // the ten seconds meant for a server that is still running.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

// Here the output closes after the announcement, so the launch succeeds. The watchdog takes the
// end of the output as an unexpected end although the process lives on, and the stop still has to
// deal with that process by killing it.
TEST(StopServer, ServerThatClosedItsOutputButKeepsRunningIsKilled) {
  DemoServer demo;
  auto launched = demo.launch({{"DEMO_SERVER_CLOSE_STDOUT", "after"}, {"DEMO_SERVER_IGNORE_STDIN_END", "1"}});
  ASSERT_TRUE(launched) << launched.error();
  EXPECT_TRUE(demo.ended.receive_for(10s).has_value());
  EXPECT_FALSE(stop_server(std::move(launched->handle)));
}

}  // namespace
}  // namespace qorv
