/*
 * Converts the work area to logical units and derives the main window's size and minimum from it.
 */
#include "app/window/window_size.h"

#include <algorithm>

namespace qorv {

MainWindowSize main_window_size(const std::optional<MonitorWorkArea>& monitor) {
  // Written this way round, the test also catches a NaN scale before the division.
  if (!monitor || !(monitor->scale > 0)) return {960, 600, 960, 600, true};
  const double width = monitor->width / monitor->scale;
  const double height = monitor->height / monitor->scale;
  if (width >= 1472 && height >= 932) return {1440, 900, 960, 600, false};
  const double min_width = std::min(width, 960.0);
  const double min_height = std::min(height, 600.0);
  // A 1000 x 640 area gives 960 x 600, because 92 percent (920 x 588.8) is below the minimum.
  return {std::min(std::max(0.92 * width, min_width), 1440.0),
          std::min(std::max(0.92 * height, min_height), 900.0), min_width, min_height, true};
}

}  // namespace qorv
