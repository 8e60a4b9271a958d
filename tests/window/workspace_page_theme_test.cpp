// The stand-in server's workspace page in the main window follows the system's colour scheme while
// it is open, as the start page does: its native controls, which follow the system, never turn
// dark on a light page.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "demo_server/demo_server_fixture.h"
#include "support/settings_portal.h"
#include "window/main_window_fixture.h"

namespace qorv {
namespace {

using namespace window_test;

TEST(WorkspacePage, WithoutAThemeOfItsOwnItFollowsTheSystem) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a session bus";
  test::DemoServer server;
  ASSERT_TRUE(server.read_ready());
  const std::string origin = server.ready["origin"];
  test::SettingsPortal portal(2);
  ASSERT_TRUE(portal.serving());
  run_main_window("", [&](WindowRun& run) {
    ASSERT_TRUE(run.server_origin->set(origin));
    ASSERT_TRUE(run.window.navigate(origin + "/"));
    ASSERT_TRUE(wait_until([&] {
      return run.eval("document.readyState === 'complete' && document.title === 'Quorvane workspace'") == true;
    }, 10000));
    struct Step {
      std::uint32_t scheme;    // the portal's: 1 prefers dark, 2 prefers light
      const char* theme;
      const char* background;  // the page's own background colour in that theme
    };
    for (const Step& step : {Step{2, "light", "rgb(244, 245, 247)"}, Step{1, "dark", "rgb(21, 24, 31)"},
                             Step{2, "light", "rgb(244, 245, 247)"}}) {
      SCOPED_TRACE(step.theme);
      portal.change_colour_scheme(step.scheme);
      const bool dark = step.scheme == 1;
      ASSERT_TRUE(wait_until([&] { return run.eval("matchMedia('(prefers-color-scheme: dark)').matches") == dark; }, 5000));
      EXPECT_TRUE(wait_until([&] { return run.eval("document.documentElement.dataset.theme") == step.theme; }, 5000))
          << "the page's theme did not follow the system's";
      EXPECT_EQ(run.eval("getComputedStyle(document.body).backgroundColor"), step.background);
    }
  });
}

}  // namespace
}  // namespace qorv
