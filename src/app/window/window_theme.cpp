#include "app/window/window_theme.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "app/window/embedded_assets.h"
#include "json_text.h"
#include "platform/file_access.h"

namespace qorv {

std::string_view window_theme_name(WindowTheme theme) {
  switch (theme) {
    case WindowTheme::light: return "light";
    case WindowTheme::dark: return "dark";
    case WindowTheme::system: break;
  }
  return "system";
}

Rgba window_background(WindowTheme theme, bool system_prefers_dark) {
  constexpr Rgba light{238, 240, 243, 255};
  constexpr Rgba dark{9, 11, 14, 255};
  switch (theme) {
    case WindowTheme::light: return light;
    case WindowTheme::dark: return dark;
    case WindowTheme::system: break;
  }
  // Only `system` gets here; the fixed themes ignore the preference.
  return system_prefers_dark ? dark : light;
}

// Parsed at the first call and kept, so the returned reference stays valid while the program runs.
const std::vector<std::string>& data_names() {
  // The embedded list is part of the program; a parse failure is a build mistake and aborts.
  static const std::vector<std::string> names =
      nlohmann::json::parse(embedded::data_names_json).get<std::vector<std::string>>();
  return names;
}

namespace {

// An error while looking counts as absent instead of throwing.
bool entry_exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

// The server's settings are small; a larger file is not one it wrote, and only the theme is
// lost by refusing it.
constexpr std::size_t settings_file_limit = 4 * 1024 * 1024;

}  // namespace

std::filesystem::path theme_folder(const DataFolder& folder) {
  if (!folder.migrate_from) return folder.path;
  // This file or any data name in the new folder settles the choice, even if the earlier folder
  // still exists.
  if (entry_exists(folder.path / "migration.json")) return folder.path;
  for (const auto& name : data_names()) {
    if (entry_exists(folder.path / name)) return folder.path;
  }
  std::error_code error;
  if (std::filesystem::is_directory(*folder.migrate_from, error)) return *folder.migrate_from;
  return folder.path;
}

WindowTheme read_theme_setting(const std::filesystem::path& folder) {
  const auto text = platform::read_small_file(folder / "settings.json", settings_file_limit);
  if (!text) return WindowTheme::system;
  const auto settings = read_json(*text);
  if (!settings.is_object()) return WindowTheme::system;
  const auto format = settings.find("format");
  const auto version = settings.find("formatVersion");
  if (format == settings.end() || *format != "quorvane-settings") return WindowTheme::system;
  if (version == settings.end() || !version->is_number_integer() || *version != 1) {
    return WindowTheme::system;
  }
  const auto inner = settings.find("settings");
  if (inner == settings.end() || !inner->is_object()) return WindowTheme::system;
  const auto theme = inner->find("theme");
  if (theme == inner->end()) return WindowTheme::system;
  if (*theme == "light") return WindowTheme::light;
  if (*theme == "dark") return WindowTheme::dark;
  return WindowTheme::system;
}

}  // namespace qorv
