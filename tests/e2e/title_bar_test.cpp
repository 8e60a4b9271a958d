// The workspace page's own title bar in the real window, which has no system title bar: its
// minimise, maximise and close buttons at the header's right end act on the window.
#include <cstdio>

#include <gtest/gtest.h>

#include "e2e/program_run.h"
#include "support/temp_dir.h"

namespace qorv::test {
namespace {

using namespace std::chrono_literals;

std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
  }
  return out;
}

bool maximized(const std::string& window) {
  return output_of("xprop -id " + window + " _NET_WM_STATE").find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos;
}

// Clicks the title-bar button `from_right` places from the window's right edge (1 is close).
bool click_button(const std::string& window, int from_right) {
  int x = 0, y = 0, width = 0;
  const std::string shell = output_of("xdotool getwindowgeometry --shell " + window);
  if (std::sscanf(shell.c_str() + shell.find("X="), "X=%d", &x) != 1 ||
      std::sscanf(shell.c_str() + shell.find("Y="), "Y=%d", &y) != 1 ||
      std::sscanf(shell.c_str() + shell.find("WIDTH="), "WIDTH=%d", &width) != 1)
    return false;
  const int button_x = x + width - 46 * from_right + 23;
  return std::system(("xdotool mousemove " + std::to_string(button_x) + " " + std::to_string(y + 20) +
                      " sleep 0.2 click 1").c_str()) == 0;
}

TEST(WorkspaceTitleBar, ItsButtonsMaximiseMinimiseAndCloseTheWindow) {
  TempDir dir;
  ProgramRun program(dir, {});
  ASSERT_TRUE(program.wait_for_log("server: page event: notices ready", 30s)) << program.log();
  const auto windows = visible_windows_of(program.pid());
  ASSERT_EQ(windows.size(), 1u);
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
