#include "app/window/main_window.h"

#include <chrono>
#include <thread>

#include "app/notices.h"
#include "app/updates/build_record.h"
#include "app/window/navigation_handlers.h"
#include "app/window/navigation_policy.h"
#include "app/window/page_scripts.h"
#include "app/window/system_colour_scheme.h"
#include "app/window/window_size.h"
#include "app/window/window_theme.h"
#include "desktop_log.h"
#include "framework/app.h"

namespace qorv {
namespace {

// Grants the local page in "main" the few window actions listed, and no remote origin. The name
// must equal the label given to the window in build_main_window.
framework::Capability placeholder_capability() {
  namespace permission = framework::permission;
  return framework::Capability{
      .identifier = "placeholder",
      .windows = {"main"},
      .local = true,
      .remote_origins = {},
      .permissions = {std::string(permission::start_dragging), std::string(permission::internal_toggle_maximize),
                      std::string(permission::minimize), std::string(permission::toggle_maximize),
                      std::string(permission::close), std::string(permission::is_maximized),
                      std::string(permission::emit)},
  };
}

framework::Theme framework_theme(WindowTheme theme) {
  switch (theme) {
    case WindowTheme::light: return framework::Theme::light;
    case WindowTheme::dark: return framework::Theme::dark;
    // Leaves the switch for the shared return, so a value outside the enum also gives the system
    // theme.
    case WindowTheme::system: break;
  }
  return framework::Theme::system;
}

std::optional<MonitorWorkArea> monitor_work_area(framework::App& app) {
  const auto monitor = app.primary_monitor();
  if (!monitor) return std::nullopt;
  return MonitorWorkArea{monitor->work_width, monitor->work_height, monitor->scale};
}

std::optional<std::string> build_commit() {
  auto build = current_build();
  if (!build) return std::nullopt;
  return build->commit;
}

}  // namespace

std::expected<void, std::string> build_main_window(framework::App& app, const DataFolder& folder,
                                                   std::shared_ptr<const ServerOrigin> server_origin,
                                                   SharedFlag window_shown, SharedFlag notices_ready) {
  const MainWindowSize size = main_window_size(monitor_work_area(app));
  const WindowTheme theme = read_theme_setting(theme_folder(folder));
  SystemColourScheme system = follow_system_colour_scheme(app, theme);
  const Rgba colour = window_background(theme, system.prefers_dark.value_or(false));

  if (auto added = app.add_capability(placeholder_capability()); !added) return std::unexpected(added.error());

  app.listen("qorv:painted", [app, window_shown](const framework::PageEvent& event) mutable {
    on_painted(app, window_shown, event.payload);
  });

  framework::WindowOptions options;
  options.label = "main";
  options.url = app_url();
  options.title = "Quorvane";
  options.width = size.width;
  options.height = size.height;
  options.min_size = std::pair{size.min_width, size.min_height};
  options.maximized = size.maximised;
  options.center = true;
  options.visible = false;
  options.decorations = false;
  options.theme = framework_theme(theme);
  options.background = framework::Color{colour.red, colour.green, colour.blue, colour.alpha};
  options.init_scripts = {std::string(link_click_script()), desktop_globals_script(build_commit(), theme)};
  options.data_directory = folder.path / "cache" / "webview2";
  options.on_navigation = [app, server_origin](const std::string& url) mutable {
    return on_navigation(app, server_origin.get(), url);
  };
  options.on_page_committed = [notices_ready](const std::string&) { on_page_committed(notices_ready); };
  options.on_new_window = [app](const std::string& url) mutable { on_new_window(app, url); };
  options.on_download = [app, server_origin](framework::Window& window, const std::string& url) mutable {
    return on_download(app, server_origin.get(), window, url);
  };

  app.listen("qorv:notices-ready", [notices_ready](const framework::PageEvent&) { on_notices_ready(notices_ready); });

  auto window = app.create_window(std::move(options));
  if (!window) return std::unexpected(window.error());
  mark_startup("window built");
  if (system.watch) (void)window->keep_until_closed(std::move(system.watch));
  // The page paints its own background; the colour behind it shows only until the first paint.
  (void)window->set_background_color(framework::Color{0, 0, 0, 0});
  std::thread(show_window_after_delay, app, window_shown).detach();
  return {};
}

void show_main_window_once(framework::App& app, const SharedFlag& window_shown) {
  auto window = main_window(app);
  // Checked before the flag is set, so a call that finds no window leaves the showing to a later
  // one.
  if (!window) return;
  // exchange returns the old value, so when the paint event and the timer meet, only the first
  // sees false and goes on.
  if (window_shown->exchange(true)) return;
  (void)window->show();
}

void show_window_after_delay(framework::App app, SharedFlag window_shown) {
  std::this_thread::sleep_for(std::chrono::seconds(6));
  show_main_window_once(app, window_shown);
}

void on_painted(framework::App& app, const SharedFlag& window_shown, const std::optional<std::string>& payload) {
  // The payload is JSON text, so the string is compared with its quotes. Either kind of paint
  // shows the window.
  if (payload && *payload == "\"placeholder\"") {
    mark_startup("placeholder painted");
  } else if (mark_startup("page painted")) {
    log_startup_summary();
  }
  show_main_window_once(app, window_shown);
}

void on_notices_ready(const SharedFlag& notices_ready) { notices_ready->store(true); }

void on_page_committed(const SharedFlag& notices_ready) { notices_ready->store(false); }

}  // namespace qorv
