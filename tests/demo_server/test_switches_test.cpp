// The switches that make the demo server misbehave for the desktop program's tests.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "demo_server_fixture.h"

namespace qorv::test {
namespace {

using namespace std::chrono_literals;

TEST(DemoServerSwitches, EarlyEndsAndErrorOutput) {
  {
    // The text given to the switch has no final line feed, while the error output read back below
    // ends with one.
    DemoServer server(Env{{"DEMO_SERVER_EXIT_EARLY", "3"}, {"DEMO_SERVER_STDERR", "listen on port 4820\nfailed: in use"}});
    EXPECT_EQ(server.child->read_line(), std::nullopt);
    auto status = server.child->wait();
    // The result is a raw wait status, so WEXITSTATUS means something only once WIFEXITED holds.
    ASSERT_TRUE(status && WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 3);
    EXPECT_EQ(server.child->read_stderr(), "listen on port 4820\nfailed: in use\n");
  }
  {
    DemoServer server(Env{{"DEMO_SERVER_DIE_SIGNAL", "9"}});
    auto status = server.child->wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == 9);
  }
  {
    DemoServer server(Env{{"DEMO_SERVER_STDERR_LINES", "45"}});
    ASSERT_TRUE(server.read_ready());
    // This server runs until its input ends; waiting for its exit before reading makes sure that
    // all error lines have been written.
    server.child->close_stdin();
    ASSERT_TRUE(server.child->wait());
    auto err = server.child->read_stderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 45);
    EXPECT_NE(err.find("demo-server error line 45\n"), std::string::npos);
  }
  {
    DemoServer server(Env{{"DEMO_SERVER_CRASH_AFTER_MS", "50"}, {"DEMO_SERVER_CRASH_CODE", "7"}});
    ASSERT_TRUE(server.read_ready());
    // The input stays open here, so the exit with code 7 comes from the switch and not from the
    // end of input.
    auto status = server.child->wait();
    ASSERT_TRUE(status && WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 7);
  }
}

TEST(DemoServerSwitches, AnnouncementVariants) {
  // The first two switches each change one value of the ready line; the last supplies the whole
  // line, which read_ready has to accept although "Ready" is capitalised.
  struct Case {
    std::pair<std::string, std::string> env;
    std::string key;
    std::string expected;
  } cases[] = {
      {{"DEMO_SERVER_ORIGIN", "ftp://127.0.0.1:21"}, "origin", "ftp://127.0.0.1:21"},
      {{"DEMO_SERVER_DATA", "relative/home"}, "data", "relative/home"},
      {{"DEMO_SERVER_ANNOUNCE_LINE", R"({"quorvane":"Ready"})"}, "quorvane", "Ready"},
  };
  for (const auto& c : cases) {
    DemoServer server(Env{c.env});
    ASSERT_TRUE(server.read_ready()) << c.env.first;
    EXPECT_EQ(server.ready[c.key], c.expected) << c.env.first;
  }
  DemoServer copying(Env{{"DEMO_SERVER_COPYING", "3"}, {"DEMO_SERVER_COPYING_INTERVAL_MS", "10"}});
  // The copying lines come before the ready line on the same output, so all three are read before
  // read_ready is called.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(copying.child->read_line(), R"({"quorvane":"copying"})");
  ASSERT_TRUE(copying.read_ready());
  EXPECT_EQ(copying.ready["quorvane"], "ready");
}

TEST(DemoServerSwitches, SilenceClosedOutputAndIgnoredEndOfInput) {
  {
    DemoServer server(Env{{"DEMO_SERVER_NO_ANNOUNCE", "1"}});
    EXPECT_EQ(server.child->read_line(300ms), std::nullopt);
    // No line within 300 ms could also mean that the server has ended; a poll that finds no exit
    // status shows that it still runs.
    EXPECT_EQ(server.child->wait(0ms), std::nullopt);
  }
  {
    DemoServer server(Env{{"DEMO_SERVER_CLOSE_STDOUT", "after"}});
    ASSERT_TRUE(server.read_ready());
    EXPECT_EQ(server.child->read_rest(5s), "");  // output ended...
    EXPECT_EQ(server.child->wait(200ms), std::nullopt);  // ...while the process runs on
    server.child->close_stdin();
    EXPECT_TRUE(server.child->wait());
  }
  {
    DemoServer server(Env{{"DEMO_SERVER_IGNORE_STDIN_END", "1"}});
    ASSERT_TRUE(server.read_ready());
    server.child->close_stdin();
    // The same closed input ends the servers above, so a process that outlives it shows the switch
    // at work.
    EXPECT_EQ(server.child->wait(300ms), std::nullopt);
  }
}

// What the page reports (on every resize, every notice) is no operator's business: it never
// reaches standard error, which the desktop program logs and quotes after a crash. The tests get
// it in the file they name, one line per report.
TEST(DemoServerSwitches, PageReportsGoOnlyToTheFileTheTestsName) {
  TempDir dir;
  const std::filesystem::path reports = dir / "page-events.txt";
  // The run without the switch comes first because both use the same path: after a recorded run
  // the file would exist and the check for its absence would fail.
  for (const bool recorded : {false, true}) {
    SCOPED_TRACE(recorded ? "with DEMO_SERVER_PAGE_EVENTS" : "without DEMO_SERVER_PAGE_EVENTS");
    DemoServer server(recorded ? Env{{"DEMO_SERVER_PAGE_EVENTS", reports.string()}} : Env{});
    ASSERT_TRUE(server.read_ready());
    auto client = server.client();
    // The last report holds a real line feed inside its text; the file has a space there, which
    // keeps one line per report.
    for (const char* report : {R"(drop zones {"catalog":[1,2,3,4],"file":[5,6,7,8]})", "notices ready",
                               "notice {\"body\":\"two\nlines\"}"}) {
      auto answer = client.Post("/api/page-events", report, "text/plain");
      ASSERT_TRUE(answer);
      // The answer is 204 in both runs, so the page is told nothing about whether its report was
      // recorded.
      EXPECT_EQ(answer->status, 204);
    }
    server.child->close_stdin();
    ASSERT_TRUE(server.child->wait());
    EXPECT_EQ(server.child->read_stderr(), "");
    if (recorded) {
      EXPECT_EQ(read_file(reports), "drop zones {\"catalog\":[1,2,3,4],\"file\":[5,6,7,8]}\nnotices ready\n"
                                    "notice {\"body\":\"two lines\"}\n");
    } else {
      EXPECT_FALSE(std::filesystem::exists(reports));
    }
  }
}

}  // namespace
}  // namespace qorv::test
