// A stop signal to the windowed program (a logout's SIGTERM or SIGHUP, Ctrl+C's SIGINT) ends it
// the way closing its window does.
#include <gtest/gtest.h>

#include <signal.h>

#include "e2e/program_run.h"

namespace qorv::test {
namespace {

using namespace std::chrono_literals;

TEST(StopSignals, EachEndsTheRunAsClosingTheWindowDoesWithTheServerStoppedCleanly) {
  const std::pair<int, const char*> signals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
  for (const auto& [number, name] : signals) {
    SCOPED_TRACE(name);
    TempDir dir;
    ProgramRun run(dir, {});
    ASSERT_TRUE(run.wait_for_log("startup navigated", 90s)) << run.log();
    ASSERT_TRUE(run.wait_for_server_starts(1, 5s));
    const int server = run.server_starts()[0].at("pid").get<int>();

    ASSERT_EQ(::kill(run.pid(), number), 0);
    EXPECT_EQ(run.exit_text(30s), "exit code: 0");
    // The server was asked to stop through the end of its input, and ended with code 0.
    const auto stops = run.server_stops();
    ASSERT_EQ(stops.size(), 1u) << run.log();
    EXPECT_EQ(stops[0].at("pid"), server);
    EXPECT_EQ(stops[0].at("stopped"), "end of input");
    EXPECT_EQ(stops[0].at("code"), 0);
    EXPECT_NE(run.log().find(std::string(name) + " received: closing the window"), std::string::npos) << run.log();
    EXPECT_TRUE(run.dialogs().empty());
  }
}

}  // namespace
}  // namespace qorv::test
