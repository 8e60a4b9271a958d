/*
 * Queues hand-made message sequences in a ServerOutputChannel and checks that wait_ready passes
 * over progress until a line, an exit or a disconnection ends the wait.
 */
#include <gtest/gtest.h>

#include "server/server_start.h"

namespace qorv {
namespace {

TEST(WaitReady, ProgressIsWaitedThroughUntilALineAnEndOrADisconnection) {
  {
    auto [sender, receiver] = ServerOutputChannel::make();
    sender.send(ServerProgress{});
    sender.send(ServerProgress{});
    sender.send(ServerLine{"line\n"});
    auto got = wait_ready(receiver);
    ASSERT_TRUE(std::holds_alternative<ServerLine>(got));
    EXPECT_EQ(std::get<ServerLine>(got).text, "line\n");
  }
  {
    auto [sender, receiver] = ServerOutputChannel::make();
    sender.send(ServerProgress{});
    sender.send(ServerExited{"recent"});
    auto got = wait_ready(receiver);
    ASSERT_TRUE(std::holds_alternative<ServerExited>(got));
    EXPECT_EQ(std::get<ServerExited>(got).recent_output, "recent");
  }
  {
    auto [sender, receiver] = ServerOutputChannel::make();
    sender.send(ServerProgress{});
    // Dropping the sender behind a queued progress message must end the wait with
    // ReadyDisconnected, not leave it blocked.
    sender.reset();
    EXPECT_TRUE(std::holds_alternative<ReadyDisconnected>(wait_ready(receiver)));
  }
}

}  // namespace
}  // namespace qorv
