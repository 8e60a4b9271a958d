/*
 * Checks the main window's starting size, minimum size and maximised flag for a range of monitor
 * work areas.
 */
#include "app/window/window_size.h"

#include <gtest/gtest.h>

namespace qorv {
namespace {

struct SizeCase {
  const char* name;
  std::optional<MonitorWorkArea> monitor;
  MainWindowSize expected;
};

TEST(MainWindowSize, FollowsTheWorkAreaInLogicalUnits) {
  // The area is divided by the scale first. 1440x900 needs 32 units to spare each way; otherwise
  // the window starts maximised, at 92% of the area, capped at 1440x900. So 1920x1080 at 1.25 is
  // 1536x864 and gives 1413.12x794.88. The 960x600 minimum shrinks to fit a smaller area and is
  // also the size without a usable monitor.
  const SizeCase cases[] = {
      {"exactly room for 1440x900", MonitorWorkArea{1472, 932, 1}, {1440, 900, 960, 600, false}},
      {"one pixel too narrow", MonitorWorkArea{1471, 932, 1}, {1353.32, 857.44, 960, 600, true}},
      {"one pixel too low", MonitorWorkArea{1472, 931, 1}, {1354.24, 856.52, 960, 600, true}},
      {"smaller than the minimum", MonitorWorkArea{800, 500, 1}, {800, 500, 800, 500, true}},
      {"scale 2 halves the physical area", MonitorWorkArea{2944, 1864, 2}, {1440, 900, 960, 600, false}},
      {"scale 2 of a small screen", MonitorWorkArea{2560, 1600, 2}, {1177.6, 736, 960, 600, true}},
      {"large but not tall enough", MonitorWorkArea{3840, 920, 1}, {1440, 846.4, 960, 600, true}},
      {"fractional scale", MonitorWorkArea{1920, 1080, 1.25}, {1413.12, 794.88, 960, 600, true}},
      {"no monitor", std::nullopt, {960, 600, 960, 600, true}},
      {"a monitor without a scale", MonitorWorkArea{1920, 1080, 0}, {960, 600, 960, 600, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MainWindowSize size = main_window_size(c.monitor);
    // The 92% products are not exact in binary, hence a tolerance.
    EXPECT_NEAR(size.width, c.expected.width, 1e-9);
    EXPECT_NEAR(size.height, c.expected.height, 1e-9);
    EXPECT_DOUBLE_EQ(size.min_width, c.expected.min_width);
    EXPECT_DOUBLE_EQ(size.min_height, c.expected.min_height);
    EXPECT_EQ(size.maximised, c.expected.maximised);
  }
}

}  // namespace
}  // namespace qorv
