#include "server/watchdog.h"

#include "app/notices.h"
#include "app/pending_launches.h"
#include "server/restart_plan.h"
#include "server/server_restart.h"

namespace qorv {

namespace {

// True when the user asked for the restart; "Quit", a cancel or a dialog closed without a
// choice all mean quitting.
bool ask_to_restart(framework::App& app, const framework::Window& parent, std::string_view recent_output) {
  framework::MessageDialog dialog;
  dialog.kind = framework::MessageKind::error;
  dialog.message = unexpected_end_message(recent_output);
  dialog.buttons = {std::string(restart_button), std::string(quit_button)};
  dialog.parent = parent;
  const std::optional<framework::MessageAnswer> answer = app.show_message_blocking(dialog_title(std::move(dialog)));
  if (!answer || !answer->button) return false;
  return *answer->button == restart_button || *answer->button == "OK";
}

}  // namespace

void supervise_server(Watchdog watchdog) {
  framework::App& app = watchdog.app;
  ServerEndedChannel::Receiver ended = std::move(watchdog.ended);
  for (;;) {
    // Disconnected: the server was stopped on purpose, so no notice can come any more.
    std::optional<std::string> recent_output = ended.receive();
    if (!recent_output) return;

    std::shared_ptr<const RunningInstance> record = take_running_instance(*watchdog.instance);
    if (!record) return;
    std::optional<framework::Window> window = main_window(app);
    if (!window) return;

    if (!ask_to_restart(app, *window, *recent_output)) {
      app.exit(1);
      return;
    }

    // Empty: the exit path already took the server to stop it.
    std::optional<ServerHandle> old = watchdog.server_slot->take();
    if (!old) return;

    auto [next_sender, next_receiver] = ServerEndedChannel::make();
    std::expected<ServerHandle, std::string> restarted =
        restart_server(std::move(*old), watchdog.arguments, watchdog.environment, watchdog.old_origin,
                       std::move(next_sender));
    if (!restarted) {
      show_fatal_error(app, restarted.error());
      return;
    }
    watchdog.server_slot->store(std::move(*restarted));
    deliver_pending_launches(*watchdog.instance, app, record);
    ended = std::move(next_receiver);
  }
}

}  // namespace qorv
