/*
 * Moves the running-instance record and the queue of early launches in and out of the shared
 * state, each under its lock. Delivery publishes first and hands launches over afterwards from a
 * private list.
 */
#include "app/pending_launches.h"

#include <mutex>

#include "instance/launch_context.h"
#include "instance/second_launch.h"

namespace qorv {

std::shared_ptr<const RunningInstance> take_running_instance(InstanceState& state) {
  std::lock_guard guard(state.lock);
  return std::exchange(state.server, nullptr);
}

std::vector<PendingLaunch> publish_running_instance(InstanceState& state,
                                                    std::shared_ptr<const RunningInstance> record) {
  // Declared outside the locked block so that the replaced record is released after the lock is
  // gone.
  std::shared_ptr<const RunningInstance> earlier;
  std::vector<PendingLaunch> taken;
  {
    std::lock_guard guard(state.lock);
    // Record and queue change under one lock, so no other holder of it sees the new record beside
    // launches still queued.
    earlier = std::exchange(state.server, std::move(record));
    taken.swap(state.pending);
  }
  return taken;
}

void deliver_pending_launches(InstanceState& state, framework::App& app,
                              std::shared_ptr<const RunningInstance> record) {
  std::vector<PendingLaunch> launches = publish_running_instance(state, record);
  for (const PendingLaunch& launch : launches) {
    // `record` must not be null when launches are queued; this function's own reference keeps it
    // alive if the state's is taken meanwhile.
    hand_over_project_file(app, *record, launch.args, launch.cwd, launch.project, capture_launch_context());
  }
}

}  // namespace qorv
