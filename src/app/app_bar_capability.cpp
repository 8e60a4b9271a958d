/*
 * Builds the capability that lets a page from the given server origin act in the window "main". It
 * joins a fixed set of window and event permissions with one permission for each name in
 * granted_commands.
 */
#include "app/app_bar_capability.h"

#include <string>

#include "app/page_commands.h"

namespace qorv {

namespace {

// The page commands in the order the capability lists them.
constexpr std::string_view granted_commands[] = {
    "save_export", "save_component", "read_dropped_file", "next_project_file",
    "get_slicer",  "choose_slicer",  "open_in_slicer",    "check_update",
    "reserve_update", "install_update", "cancel_update",
};
// Only the counts are compared: a command added to page_commands alone stops the build, but a
// renamed one must be changed here by hand.
static_assert(std::size(granted_commands) == page_commands.size());

}  // namespace

framework::Capability app_bar_capability(std::string_view server_origin) {
  namespace permission = framework::permission;
  framework::Capability capability;
  capability.identifier = "app-bar";
  capability.windows = {"main"};
  capability.local = false;
  // With `local` off, the grant rests on this one origin, passed on in its ASCII form.
  capability.remote_origins = {framework::ascii_origin(server_origin)};
  for (std::string_view name : {permission::start_dragging, permission::internal_toggle_maximize,
                                permission::minimize, permission::toggle_maximize, permission::close,
                                permission::is_maximized, permission::set_theme, permission::set_title,
                                permission::emit, permission::listen, permission::unlisten}) {
    capability.permissions.emplace_back(name);
  }
  for (std::string_view name : granted_commands) capability.permissions.push_back(framework::command_permission(name));
  return capability;
}

}  // namespace qorv
