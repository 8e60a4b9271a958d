#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "app/locked_slot.h"
#include "app/shared_state.h"
#include "data/data_folder.h"
#include "framework/app.h"
#include "instance/instance_state.h"
#include "server/unpack_thread.h"

namespace qorv {

// What open_desktop_log found: the data folder with the remaining arguments, or why none could
// be used. Written before the event loop runs, taken once by the setup hook.
using StartResult = std::expected<ResolvedDataFolder, std::string>;
using StartContext = LockedSlot<StartResult>;

// What the setup hook keeps from run_app.
struct SetupState {
  std::optional<std::string> save_token;
  std::shared_ptr<StartContext> start_context;
  UnpackThread unpack_thread;
  std::shared_ptr<ServerOrigin> server_origin;
  std::shared_ptr<InstanceState> instance;
  SharedFlag window_shown;
  SharedFlag notices_ready;
  std::shared_ptr<ServerSlot> server_slot;
};

// The setup hook, on the event loop's thread once it is ready. Never blocks: it starts the
// server-start thread and the start-up continuation, or, without a data folder, one thread that
// shows why and ends the application. Always succeeds. Called once.
std::expected<void, std::string> setup_app(framework::App& app, SetupState& state);

// Shows the message in a blocking error dialog and ends the application with exit code 1.
void report_start_error(framework::App app, std::string message);

}  // namespace qorv
