/*
 * Creates the colour watch on the event loop and returns it with its first reading to the waiting
 * caller. Later changes arrive through the watch's callback, which updates the application and,
 * for the theme `system`, the window background.
 */
#include "app/window/system_colour_scheme.h"

#include "app/notices.h"
#include "framework/app.h"
#include "platform/colour_scheme.h"

namespace qorv {

SystemColourScheme follow_system_colour_scheme(framework::App& app, WindowTheme theme) {
  auto started = app.run_on_main<SystemColourScheme>([app, theme]() mutable {
    auto watch = std::make_shared<platform::ColourSchemeWatch>([app, theme](bool prefers_dark) mutable {
      app.set_system_prefers_dark(prefers_dark);
      if (theme != WindowTheme::system) return;
      // Looked up at each change, because there may be no main window at that moment.
      if (auto window = main_window(app)) {
        const Rgba colour = window_background(theme, prefers_dark);
        (void)window->set_window_background(framework::Color{colour.red, colour.green, colour.blue, colour.alpha});
      }
    });
    const std::optional<bool> prefers_dark = watch->prefers_dark();
    app.set_system_prefers_dark(prefers_dark);
    return SystemColourScheme{std::move(watch), prefers_dark};
  });
  // Waits for the loop to run the task, hence the need for another thread.
  auto result = started.get();
  // The loop ended before the watch began: nothing to follow.
  return result ? std::move(*result) : SystemColourScheme{};
}

}  // namespace qorv
