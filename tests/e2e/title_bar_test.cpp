// The workspace page's own title bar in the real window, which has no system title bar: its
// minimise, maximise and close buttons at the header's right end act on the window.
#include <gtest/gtest.h>

#include "e2e/program_run.h"
#include "support/temp_dir.h"
#include "support/window_stack.h"

namespace qorv::test {
namespace {

using namespace std::chrono_literals;

bool maximized(const std::string& window) {
  return output_of("xprop -id " + window + " _NET_WM_STATE").find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos;
}

// Clicks the title-bar button `from_right` places from the window's right edge (1 is close).
bool click_button(const std::string& window, int from_right) {
  const std::optional<WindowGeometry> geometry = window_geometry(std::stoul(window));
  if (!geometry) return false;
  const long button_x = geometry->x + geometry->width - 46 * from_right + 23;
  return std::system(("xdotool mousemove " + std::to_string(button_x) + " " + std::to_string(geometry->y + 20) +
                      " sleep 0.2 click 1").c_str()) == 0;
}

TEST(WorkspaceTitleBar, ItsButtonsMaximiseMinimiseAndCloseTheWindow) {
  TempDir dir;
  ProgramRun program(dir, {});
  ASSERT_TRUE(program.wait_for_page_event("notices ready", 30s)) << program.log();
  std::vector<std::string> windows;
  // The window shows with the page's first paint, which may come after it listens for notices.
  ASSERT_TRUE(eventually(15s, [&] { return (windows = visible_windows_of(program.pid())).size() == 1; }));
  const std::string window = windows.front();
  const bool was_maximized = maximized(window);

  ASSERT_TRUE(click_button(window, 2));
  EXPECT_TRUE(eventually(5s, [&] { return maximized(window) != was_maximized; })) << "maximise did not toggle";
  ASSERT_TRUE(click_button(window, 2));
  EXPECT_TRUE(eventually(5s, [&] { return maximized(window) == was_maximized; })) << "maximise did not toggle back";

  ASSERT_TRUE(click_button(window, 3));
  EXPECT_TRUE(eventually(5s, [&] { return visible_windows_of(program.pid()).empty(); })) << "not minimised";
  ASSERT_EQ(std::system(("xdotool windowactivate --sync " + window + " >/dev/null 2>&1").c_str()), 0);
  ASSERT_TRUE(eventually(5s, [&] { return !visible_windows_of(program.pid()).empty(); }));

  ASSERT_TRUE(click_button(window, 1));
  EXPECT_EQ(program.exit_text(30s), "exit code: 0");
}

}  // namespace
}  // namespace qorv::test
