/*
 * Pins down the capability built from the server's address: the window it applies to, the remote
 * origin it admits and its full list of permissions. The origin is also checked in normalised
 * form, since the address passed in may carry a default port or a trailing slash.
 */
#include <gtest/gtest.h>

#include "app/app_bar_capability.h"

namespace qorv {
namespace {

TEST(AppBarCapability, AdmitsTheServersOriginInTheMainWindowOnly) {
  const framework::Capability capability = app_bar_capability("http://127.0.0.1:51234");
  EXPECT_EQ(capability.identifier, "app-bar");
  EXPECT_EQ(capability.windows, std::vector<std::string>{"main"});
  EXPECT_FALSE(capability.local);
  EXPECT_EQ(capability.remote_origins, std::vector<std::string>{"http://127.0.0.1:51234"});
  // The lists are compared whole, so a permission added, removed or reordered in the builder fails
  // here until this list is changed to match.
  const std::vector<std::string> expected = {
      "window:start-dragging", "window:internal-toggle-maximize", "window:minimize", "window:toggle-maximize",
      "window:close", "window:is-maximized", "window:set-theme", "window:set-title", "event:emit",
      "event:listen", "event:unlisten", framework::command_permission("save_export"),
      framework::command_permission("save_component"), framework::command_permission("read_dropped_file"),
      framework::command_permission("next_project_file"), framework::command_permission("get_slicer"),
      framework::command_permission("choose_slicer"), framework::command_permission("open_in_slicer"),
      framework::command_permission("check_update"), framework::command_permission("reserve_update"),
      framework::command_permission("install_update"), framework::command_permission("cancel_update")};
  EXPECT_EQ(capability.permissions, expected);
}

TEST(AppBarCapability, TheDefaultPortIsLeftOutOfTheOrigin) {
  // Port 80 goes for http and 443 for https, and so does the closing slash.
  EXPECT_EQ(app_bar_capability("http://127.0.0.1:80/").remote_origins, std::vector<std::string>{"http://127.0.0.1"});
  EXPECT_EQ(app_bar_capability("https://localhost:443").remote_origins, std::vector<std::string>{"https://localhost"});
}

}  // namespace
}  // namespace qorv
