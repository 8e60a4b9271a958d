#pragma once

#include <memory>
#include <vector>

#include "framework/app.h"
#include "instance/instance_state.h"

namespace qorv {

// Takes the running instance out of the state, leaving none (the watchdog during a restart, the
// exit path at the end).
std::shared_ptr<const RunningInstance> take_running_instance(InstanceState& state);

// Records the running instance and takes every queued launch, in arrival order.
std::vector<PendingLaunch> publish_running_instance(InstanceState& state,
                                                    std::shared_ptr<const RunningInstance> record);

// Publishes the record, then hands each launch queued before the server was ready over to the
// page (outside the lock), each with this process's launch context captured at that moment.
void deliver_pending_launches(InstanceState& state, framework::App& app,
                              std::shared_ptr<const RunningInstance> record);

}  // namespace qorv
