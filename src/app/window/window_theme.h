#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "data/data_folder.h"

namespace qorv {

// The modelling application's own theme setting; `system` leaves the window to the system.
enum class WindowTheme { system, light, dark };

// "system", "light" or "dark", as the page globals carry it.
std::string_view window_theme_name(WindowTheme theme);

struct Rgba {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 0;
  bool operator==(const Rgba&) const = default;
};

// The window and web view background: the theme's colour, or for `system` the colour of the
// system's preference.
Rgba window_background(WindowTheme theme, bool system_prefers_dark);

// The names whose presence shows that a folder holds data (shared with the server).
const std::vector<std::string>& data_names();

// Where settings.json is read from: the data folder, unless data is still to be copied in from
// an earlier folder and nothing of it has arrived yet.
std::filesystem::path theme_folder(const DataFolder& folder);

// The theme of `folder`/settings.json ("quorvane-settings", format version 1); `system` when the
// file is missing, unreadable (also a FIFO, a device or a file above 4 MiB) or not as required.
WindowTheme read_theme_setting(const std::filesystem::path& folder);

}  // namespace qorv
