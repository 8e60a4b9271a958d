/*
 * Brings messages to the user either as a page event or as a native dialog. A notice tries the
 * page first and falls through to a dialog, while both error paths share one dialog builder and
 * differ in whether they wait for the answer. Dialogs take the main window as parent, or no parent
 * while that window does not exist.
 */
#include "app/notices.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "desktop_log.h"

namespace qorv {

namespace {

framework::MessageDialog error_dialog(const framework::App& app, std::string_view message) {
  framework::MessageDialog dialog;
  dialog.kind = framework::MessageKind::error;
  dialog.message = std::string(message);
  dialog.parent = main_window(app);
  return dialog_title(std::move(dialog));
}

}  // namespace

std::optional<framework::Window> main_window(const framework::App& app) { return app.window("main"); }

framework::MessageDialog dialog_title(framework::MessageDialog dialog) {
  dialog.title = std::string(product_name);
  return dialog;
}

void send_notice(framework::App& app, const Notice& notice, bool to_page) {
  if (to_page && !notice.warning) {
    if (auto window = main_window(app)) {
      const nlohmann::ordered_json payload = {{"title", notice.title}, {"body", notice.body}};
      // A failed send falls through to the dialog below, so the notice still appears.
      if (window->emit("qorv:notice", payload)) return;
    }
  }
  framework::MessageDialog dialog;
  dialog.kind = framework::MessageKind::info;
  dialog.title = notice.title;
  dialog.message = notice.body;
  dialog.parent = main_window(app);
  app.show_message(std::move(dialog));
}

void show_message(framework::App& app, std::string_view message) {
  app.show_message(error_dialog(app, message));
}

void show_fatal_error(framework::App& app, std::string_view message) {
  // Logged before the blocking dialog, so the record exists while the dialog is still open.
  log(fmt::format("error: {}", message));
  // The answer does not matter: closing the dialog in any way ends the application.
  (void)app.show_message_blocking(error_dialog(app, message));
  app.exit(1);
}

}  // namespace qorv
