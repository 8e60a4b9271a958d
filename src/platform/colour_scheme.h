#pragma once

#include <optional>

namespace qorv::platform {

// Whether the desktop asks applications for a dark appearance: the freedesktop settings portal's
// "color-scheme" (1 = prefer dark) when the portal answers, else GSettings
// org.gnome.desktop.interface color-scheme ('prefer-dark'). None when neither can be read.
// May block briefly on the session bus; any thread.
std::optional<bool> system_prefers_dark();

}  // namespace qorv::platform
