/*
 * Follows the record of the running instance through one cycle: publishing it hands over the
 * launches queued so far, taking it leaves the state without a record, and publishing it again
 * puts it back.
 */
#include <gtest/gtest.h>

#include "app/pending_launches.h"

namespace qorv {
namespace {

TEST(RunningInstanceRecord, PublishingTakesTheQueuedLaunchesInArrivalOrder) {
  InstanceState state;
  state.pending.push_back({{"quorvane", "--import-qorv", "/p/a.qorv"}, "/w", "/p/a.qorv"});
  state.pending.push_back({{"quorvane", "--import-qorv", "/p/b.qorv"}, "/w", "/p/b.qorv"});
  auto record = std::make_shared<RunningInstance>(RunningInstance{"/data", {"--port", "0"}, "/w", std::nullopt});

  const std::vector<PendingLaunch> taken = publish_running_instance(state, record);
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].project, "/p/a.qorv");
  EXPECT_EQ(taken[1].project, "/p/b.qorv");
  EXPECT_TRUE(state.pending.empty());
  EXPECT_EQ(state.server, record);

  // The watchdog takes the record while it restarts; launches then queue again.
  EXPECT_EQ(take_running_instance(state), record);
  EXPECT_EQ(state.server, nullptr);
  // A second take finds nothing, which is how a caller learns that the record is already gone.
  EXPECT_EQ(take_running_instance(state), nullptr);
  // Nothing was queued while the record was out, so the list is empty.
  EXPECT_TRUE(publish_running_instance(state, record).empty());
  EXPECT_EQ(state.server, record);
}

}  // namespace
}  // namespace qorv
