#pragma once

#include <functional>
#include <memory>
#include <optional>

namespace qorv::platform {

// Whether the desktop asks applications for a dark appearance: the freedesktop settings portal's
// "color-scheme" (1 = prefer dark) when the portal answers, else GSettings
// org.gnome.desktop.interface color-scheme ('prefer-dark'). None when neither can be read.
// May block briefly on the session bus; any thread.
std::optional<bool> system_prefers_dark();

// Follows the desktop's colour preference while it lives: it reads the preference as
// `system_prefers_dark` does, then keeps it current from the portal's SettingChanged signal for
// org.freedesktop.appearance color-scheme, or, while no portal has answered, from changes of the
// GSettings key. Made, used and destroyed on the thread that runs the default main context (the
// event loop's); `on_change` is called there after each change, with the new preference.
class ColourSchemeWatch {
 public:
  explicit ColourSchemeWatch(std::function<void(bool prefers_dark)> on_change);
  ~ColourSchemeWatch();
  ColourSchemeWatch(const ColourSchemeWatch&) = delete;
  ColourSchemeWatch& operator=(const ColourSchemeWatch&) = delete;

  // The preference as last read or reported; none while neither source has given one.
  std::optional<bool> prefers_dark() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace qorv::platform
