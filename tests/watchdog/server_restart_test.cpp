// Restarts of a real server process: the demo server as the copy.
#include <signal.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "server/server_output.h"
#include "server/server_restart.h"
#include "server_start/demo_server_fixture.h"
#include "support/loopback_http.h"

namespace qorv {
namespace {

using namespace std::chrono_literals;

bool answers_on(int port) { return test::loopback_answers(port, "/api/desktop-info"); }

TEST(RestartServer, ComesBackOnTheSamePortAndReportsItsOwnEnds) {
  DemoServer demo;
  // The first start asked for any port, as after a busy default port.
  demo.arguments = {"--port", "0"};
  auto first = demo.launch();
  ASSERT_TRUE(first) << first.error();
  const std::string origin = first->announcement.origin;
  const int port = std::stoi(origin.substr(origin.rfind(':') + 1));
  ASSERT_EQ(::kill(first->handle.process.pid(), SIGKILL), 0);
  ASSERT_TRUE(demo.ended.receive_for(10s).has_value());

  auto [ended_sender, ended] = ServerEndedChannel::make();
  auto restarted = restart_server(std::move(first->handle), demo.arguments, demo.environment, origin,
                                  std::move(ended_sender));
  ASSERT_TRUE(restarted) << restarted.error();
  EXPECT_EQ(restarted->data, demo.canonical_data());
  EXPECT_TRUE(answers_on(port));

  // A second unexpected end arrives on the restart's own channel.
  ASSERT_EQ(::kill(restarted->process.pid(), SIGKILL), 0);
  EXPECT_TRUE(ended.receive_for(10s).has_value());
  EXPECT_FALSE(stop_server(std::move(*restarted)));
}

TEST(RestartServer, AnotherOriginIsStoppedAndRefused) {
  DemoServer demo;
  auto first = demo.launch();
  ASSERT_TRUE(first) << first.error();
  const std::string origin = first->announcement.origin;
  ASSERT_EQ(::kill(first->handle.process.pid(), SIGKILL), 0);
  ASSERT_TRUE(demo.ended.receive_for(10s).has_value());

  platform::Environment environment = demo.environment;
  environment.emplace_back("DEMO_SERVER_ORIGIN", "http://localhost:" + std::to_string(demo.port));
  auto [ended_sender, ended] = ServerEndedChannel::make();
  auto restarted = restart_server(std::move(first->handle), demo.arguments, environment, origin, std::move(ended_sender));
  ASSERT_FALSE(restarted);
  EXPECT_EQ(restarted.error(), "The server restarted on a different port. Reopen Quorvane.");
  // The new server was stopped on purpose: no unexpected end is reported for it.
  EXPECT_EQ(ended.receive_for(5s).error(), ReceiveFailure::disconnected);
  EXPECT_FALSE(answers_on(demo.port));
}

// An old server that closed its output but keeps running (and holds the port) is ended after a
// grace period, so the restart can take the port.
TEST(RestartServer, AnOldServerThatKeepsRunningIsEndedFirst) {
  DemoServer demo;
  auto first = demo.launch({{"DEMO_SERVER_CLOSE_STDOUT", "after"}, {"DEMO_SERVER_IGNORE_STDIN_END", "1"}});
  ASSERT_TRUE(first) << first.error();
  const std::string origin = first->announcement.origin;
  const int old_pid = first->handle.process.pid();
  ASSERT_TRUE(demo.ended.receive_for(10s).has_value());
  EXPECT_EQ(::kill(old_pid, 0), 0);  // still running

  auto [ended_sender, ended] = ServerEndedChannel::make();
  auto restarted = restart_server(std::move(first->handle), demo.arguments, demo.environment, origin,
                                  std::move(ended_sender));
  ASSERT_TRUE(restarted) << restarted.error();
  EXPECT_NE(::kill(old_pid, 0), 0);
  EXPECT_TRUE(answers_on(demo.port));
  EXPECT_TRUE(stop_server(std::move(*restarted)));
}

}  // namespace
}  // namespace qorv
