/*
 * Provides the scripts for the page, one as embedded and one made by filling a template's
 * placeholders.
 */
#include "app/window/page_scripts.h"

#include <nlohmann/json.hpp>

#include "app/window/embedded_assets.h"

namespace qorv {

std::string_view link_click_script() { return embedded::link_click_script; }

std::string desktop_globals_script(const std::optional<std::string>& commit, WindowTheme theme) {
  // dump adds the quotes and escapes, giving a complete literal; invalid UTF-8 is replaced instead
  // of throwing.
  const std::string commit_text = commit ? nlohmann::json(*commit).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) : "null";
  std::string_view script = embedded::desktop_globals_template;
  while (!script.empty() && (script.back() == '\n' || script.back() == '\r')) script.remove_suffix(1);
  // The template's own braces are script syntax, so only "{}" is filled, in order.
  const std::string_view values[] = {"linux", commit_text, window_theme_name(theme)};
  std::string out;
  std::size_t next = 0;
  for (std::size_t pos = 0; pos < script.size(); ++pos) {
    // Inserted values are not scanned again, so a "{}" inside one stays. After the third value,
    // further "{}" pairs are copied unchanged.
    if (next < std::size(values) && script.compare(pos, 2, "{}") == 0) {
      out += values[next++];
      ++pos;
    } else {
      out += script[pos];
    }
  }
  return out;
}

}  // namespace qorv
