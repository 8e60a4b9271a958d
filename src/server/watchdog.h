#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/shared_state.h"
#include "framework/app.h"
#include "instance/instance_state.h"
#include "platform/process.h"
#include "server/server_records.h"

namespace qorv {

// What the start-up continuation hands to the watchdog once the server first announced itself.
struct Watchdog {
  framework::App app;
  std::shared_ptr<ServerSlot> server_slot;
  // The first start's announced origin: every restart must come back on it.
  std::string old_origin;
  // The first start's arguments and environment; every restart starts from these.
  std::vector<std::string> arguments;
  platform::Environment environment;
  ServerEndedChannel::Receiver ended;
  std::shared_ptr<InstanceState> instance;
};

// Waits for unexpected ends of the server and offers to restart it on the same origin, for any
// number of ends in a row. Returns when no further end can come (the application is stopping the
// server), when the user quits (exit code 1) or after a failed restart (a fatal error dialog).
// Runs on the start-up continuation's thread, never on the event loop's.
void supervise_server(Watchdog watchdog);

}  // namespace qorv
