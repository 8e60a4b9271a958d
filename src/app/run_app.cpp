#include "app/run_app.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "app/command_dispatcher.h"
#include "app/notices.h"
#include "app/pending_launches.h"
#include "app/save_token.h"
#include "app/saving/saving.h"
#include "app/setup.h"
#include "app/updates/hand_off.h"
#include "app/updates/update_state.h"
#include "app/updates/update_transfers.h"
#include "app/window/start_page.h"
#include "desktop_log.h"
#include "desktop_log_file.h"
#include "file_drop/drag_drop.h"
#include "file_drop/drops.h"
#include "instance/launch_context.h"
#include "instance/second_launch.h"
#include "platform/executable.h"
#include "platform/random.h"
#include "server/server_output.h"

namespace qorv {

namespace {

std::shared_ptr<framework::DialogLayer>& dialog_layer_override() {
  static std::shared_ptr<framework::DialogLayer> layer;
  return layer;
}

// The window icons as the install step puts them into the hicolor theme of the program's prefix
// (<prefix>/lib/quorvane/quorvane, <prefix>/share/icons/...); none when the program runs elsewhere.
std::vector<std::filesystem::path> installed_icons(std::string_view identifier) {
  std::vector<std::filesystem::path> icons;
  auto executable = platform::own_executable_path();
  if (!executable) return icons;
  const std::filesystem::path prefix = executable->parent_path().parent_path().parent_path();
  const std::filesystem::path theme = prefix / "share" / "icons" / "hicolor";
  for (int size : {16, 32, 48, 64, 128, 256, 512}) {
    auto icon = theme / fmt::format("{0}x{0}", size) / "apps" / fmt::format("{}.png", identifier);
    std::error_code error;
    if (std::filesystem::is_regular_file(icon, error)) icons.push_back(std::move(icon));
  }
  return icons;
}

framework::AppConfig app_config() {
  framework::AppConfig config;
  config.product_name = "Quorvane";
  config.version = "0.1.0";
  config.identifier = "org.quorvane.Quorvane";
  config.description = "Quorvane desktop app: the server in a native window";
  config.icons = installed_icons(config.identifier);
  return config;
}

// The application as soon as it is built; the command handler is only called while the event
// loop runs, after that.
struct AppCell {
  std::optional<framework::App> app;
};

[[noreturn]] void end_process(int code) {
  std::fflush(nullptr);
  // Plain threads (the watchdog, output readers) may still run; nothing is torn down under them.
  std::_Exit(code);
}

}  // namespace

void use_dialog_layer(std::shared_ptr<framework::DialogLayer> layer) { dialog_layer_override() = std::move(layer); }

// The one run event the application reacts to: the loop's exit stops the server.
void handle_run_event(ServerSlot& server_slot, bool& server_stopped_cleanly) {
  if (std::optional<ServerHandle> handle = server_slot.take()) {
    server_stopped_cleanly = stop_server(std::move(*handle));
  }
}

void run_app(LaunchOptions options) {
  auto drops = std::make_shared<Drops>();
  if (options.project_file) drops->project_files.push_back(*options.project_file);

  auto server_slot = std::make_shared<ServerSlot>();
  auto server_origin = std::make_shared<ServerOrigin>();

  std::optional<std::string> save_token = make_save_token([](std::span<std::byte> bytes) {
    return platform::random_bytes(std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()))
        .has_value();
  });

  auto start_context = std::make_shared<StartContext>();
  auto instance = std::make_shared<InstanceState>();
  SharedFlag window_shown = make_shared_flag();
  SharedFlag notices_ready = make_shared_flag();

  const LaunchContext launch_context = capture_launch_context();

  auto setup_state = std::make_shared<SetupState>(SetupState{
      .save_token = save_token,
      .start_context = start_context,
      .unpack_thread = std::move(options.unpack_thread),
      .server_origin = server_origin,
      .instance = instance,
      .window_shown = window_shown,
      .notices_ready = notices_ready,
      .server_slot = server_slot,
  });
  auto cell = std::make_shared<AppCell>();
  // The updater's state, one for the whole process: the page commands and the exit hand-off share it.
  auto update_state = std::make_shared<UpdateState>();
  auto registry = std::make_shared<const CommandRegistry>(make_command_registry(
      {.update_state = update_state, .update_transfers = std::make_shared<UpdateTransfers>()}));

  framework::Builder builder;
  builder.config(app_config());
  builder.single_instance(options.argv, [=](framework::App& app, std::vector<std::string> args, std::string cwd) {
    on_second_launch(SecondLaunchState{launch_context, instance, window_shown, notices_ready}, app, args, cwd);
  });
  if (dialog_layer_override()) builder.dialog_layer(dialog_layer_override());
  builder.manage<Saving>(std::make_shared<Saving>(Saving{save_token, server_origin}));
  builder.manage<Drops>(drops);
  builder.on_window_event([drops](framework::Window& window, const framework::WindowEvent& event) {
    on_drag_drop(*drops, window, event);
  });
  add_page_commands(builder, registry, [cell] { return cell->app; });
  builder.uri_scheme("qorv", [](const framework::SchemeRequest& request) { return serve_start_page(request); });
  builder.setup([setup_state](framework::App& app) { return setup_app(app, *setup_state); });
  // A stop request (a logout, `kill`, Ctrl+C in the terminal) ends the run the way closing the
  // window does: the server is stopped in order and a staged update is handed over.
  builder.on_stop_signal([](framework::App& app, std::string_view signal) {
    log(fmt::format("{} received: closing the window", signal));
    app.exit(0);
  });

  std::expected<framework::App, std::string> built = builder.build();
  if (!built) {
    show_start_error(fmt::format("Quorvane could not start: {}.", built.error()));
    end_process(1);
  }
  framework::App app = *built;
  cell->app = app;
  report_single_instance(app);

  start_context->store(open_desktop_log(options));

  bool server_stopped_cleanly = false;
  const int code = app.run([&](framework::App&, const framework::RunExit&) {
    handle_run_event(*server_slot, server_stopped_cleanly);
  });

  if (std::shared_ptr<const RunningInstance> record = take_running_instance(*instance)) {
    HandOffHooks hooks;
    hooks.release_instance = [&app] { app.release_single_instance(); };
    hand_off_update(*update_state, code == 0 && server_stopped_cleanly, record->data, hooks);
  }
  end_process(code);
}

}  // namespace qorv
