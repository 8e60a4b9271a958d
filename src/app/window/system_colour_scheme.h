#pragma once

#include <memory>
#include <optional>

#include "app/window/window_theme.h"

namespace qorv::framework {
class App;
}

namespace qorv {

// The desktop's colour preference as the main window follows it: read when the window is built
// and kept current while it is open.
struct SystemColourScheme {
  // Ends the following when released (the window holds it until it closes).
  std::shared_ptr<void> watch;
  // The preference when following began (true: dark); none when the desktop gives none.
  std::optional<bool> prefers_dark;
};

// Starts following the desktop's colour preference on the event loop. The application gets the
// preference now and after each change, so a window of the theme `system` and its page's
// prefers-color-scheme follow it; with the settings theme `system` the main window's own
// background colour follows as well. Call on a thread other than the event loop's.
SystemColourScheme follow_system_colour_scheme(framework::App& app, WindowTheme theme);

}  // namespace qorv
