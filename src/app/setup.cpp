#include "app/setup.h"

#include <thread>
#include <utility>

#include <fmt/format.h>

#include "app/app_bar_capability.h"
#include "app/notices.h"
#include "app/pending_launches.h"
#include "app/update_notice.h"
#include "app/window/main_window.h"
#include "channel.h"
#include "desktop_log.h"
#include "platform/executable.h"
#include "platform/known_folders.h"
#include "server/server_start.h"
#include "server/watchdog.h"

namespace qorv {

namespace {

using StartOutcome = std::expected<StartedServer, std::string>;

// What the start-up continuation holds.
struct Continuation {
  framework::App app;
  ServerEndedChannel::Receiver ended;
  DataFolder data_folder;
  std::shared_ptr<ServerOrigin> server_origin;
  std::shared_ptr<InstanceState> instance;
  SharedFlag window_shown;
  SharedFlag notices_ready;
  // The server-start thread's one result; none when that thread ended without one.
  OnceChannel<StartOutcome>::Receiver started;
  std::shared_ptr<ServerSlot> server_slot;
};

std::string window_error(std::string_view error) {
  return fmt::format("Could not open the Quorvane window: {}", error);
}

// Thread B: builds the window while the server starts, publishes the server, points the window
// at it and then watches it for the rest of the run.
void continue_startup(Continuation run) {
  framework::App& app = run.app;
  if (auto built = build_main_window(app, run.data_folder, run.server_origin, run.window_shown, run.notices_ready);
      !built) {
    show_fatal_error(app, window_error(built.error()));
    return;
  }

  std::optional<StartOutcome> outcome = run.started.receive();
  if (!outcome) {
    show_fatal_error(app, "The Quorvane server could not start.");
    return;
  }
  if (!*outcome) {
    show_fatal_error(app, outcome->error());
    return;
  }
  StartedServer started = std::move(**outcome);
  const std::string origin = started.announcement.origin;

  auto record = std::make_shared<RunningInstance>();
  record->data = started.handle.data;
  record->args = started.arguments;
  record->cwd = platform::current_folder().value_or(std::filesystem::path());
  if (auto exe = platform::own_executable_path()) record->exe = *exe;

  deliver_pending_launches(*run.instance, app, record);
  run.server_slot->store(std::move(started.handle));

  const std::optional<Notice> update_notice = prepare_update_notice();

  if (auto added = app.add_capability(app_bar_capability(origin)); !added) {
    show_fatal_error(app, window_error(added.error()));
    return;
  }
  // Set before the navigation, so that the navigation policy admits it.
  run.server_origin->set(origin);

  if (auto window = main_window(app)) {
    if (auto navigated = window->navigate(origin); !navigated) {
      show_fatal_error(app, window_error(navigated.error()));
      return;
    }
    mark_startup("navigated");
  }

  if (update_notice) send_notice(app, *update_notice, false);

  supervise_server(Watchdog{
      .app = app,
      .server_slot = run.server_slot,
      .old_origin = origin,
      .arguments = std::move(started.arguments),
      .environment = std::move(started.environment),
      .ended = std::move(run.ended),
      .instance = run.instance,
  });
}

// The server's environment: the data folder's pairs, then the save token when there is one.
platform::Environment server_start_environment(const DataFolder& folder, const std::optional<std::string>& token) {
  platform::Environment environment;
  for (auto& pair : server_environment(folder)) environment.push_back(std::move(pair));
  if (token) environment.emplace_back("QORV_SAVE_TOKEN", *token);
  return environment;
}

}  // namespace

void report_start_error(framework::App app, std::string message) { show_fatal_error(app, message); }

std::expected<void, std::string> setup_app(framework::App& app, SetupState& state) {
  std::optional<StartResult> context = state.start_context->take();
  if (!context || !*context) {
    std::string message = context ? context->error() : std::string("Quorvane could not start.");
    std::thread(report_start_error, app, std::move(message)).detach();
    return {};
  }
  ResolvedDataFolder resolved = std::move(**context);

  auto [ended_sender, ended_receiver] = ServerEndedChannel::make();
  auto [started_sender, started_receiver] = OnceChannel<StartOutcome>::make();

  ServerStart start{
      .ended = std::move(ended_sender),
      .arguments = std::move(resolved.args),
      .data = resolved.folder.path,
      .environment = server_start_environment(resolved.folder, state.save_token),
      .unpack_thread = std::move(state.unpack_thread),
  };
  // Thread A. A start that fails without a result drops the sender, which the continuation
  // reports as a server that could not start.
  std::thread([start = std::move(start), sender = std::move(started_sender)]() mutable {
    try {
      sender.send(start_server(std::move(start)));
    } catch (...) {
    }
  }).detach();

  // Thread B, never waited for.
  std::thread(continue_startup, Continuation{
                                    .app = app,
                                    .ended = std::move(ended_receiver),
                                    .data_folder = std::move(resolved.folder),
                                    .server_origin = state.server_origin,
                                    .instance = state.instance,
                                    .window_shown = state.window_shown,
                                    .notices_ready = state.notices_ready,
                                    .started = std::move(started_receiver),
                                    .server_slot = state.server_slot,
                                })
      .detach();
  return {};
}

}  // namespace qorv
