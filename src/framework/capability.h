#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qorv::framework {

// Permission names a capability grants. Window and event permissions cover the page bridge's
// own calls; an application command `name` needs `command_permission(name)`.
namespace permission {
inline constexpr std::string_view start_dragging = "window:start-dragging";
// The double click on a drag region.
inline constexpr std::string_view internal_toggle_maximize = "window:internal-toggle-maximize";
inline constexpr std::string_view minimize = "window:minimize";
inline constexpr std::string_view toggle_maximize = "window:toggle-maximize";
inline constexpr std::string_view close = "window:close";
inline constexpr std::string_view is_maximized = "window:is-maximized";
inline constexpr std::string_view set_theme = "window:set-theme";
inline constexpr std::string_view set_title = "window:set-title";
inline constexpr std::string_view emit = "event:emit";
inline constexpr std::string_view listen = "event:listen";
inline constexpr std::string_view unlisten = "event:unlisten";
}  // namespace permission

// "command:<name>": the permission that admits the application command `name`. Any thread.
std::string command_permission(std::string_view name);

// A right to call, granted at run time. A page call is admitted only when a capability names the
// calling window and the calling top-level page's origin, and lists the call's permission.
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;          // window labels
  // true: the application's own pages (the origins of its registered URI schemes);
  // false: the pages of `remote_origins` only.
  bool local = false;
  std::vector<std::string> remote_origins;   // URLs; compared by their ASCII origin
  std::vector<std::string> permissions;
};

// The ASCII form of `url`'s origin: "scheme://host" or "scheme://host:port" when the port is not
// the scheme's default; "null" for a URL without a tuple origin (or one that does not parse).
// IPv6 hosts keep their brackets. Any thread.
std::string ascii_origin(std::string_view url);

}  // namespace qorv::framework
