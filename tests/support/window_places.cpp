#include "support/window_places.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "app/window/window_size.h"

namespace qorv::test {

int display_scale() {
  const char* value = std::getenv("GDK_SCALE");
  if (value == nullptr) return 1;
  try {
    const int scale = std::stoi(value);
    return scale > 0 ? scale : 1;
  } catch (...) {
    return 1;
  }
}

std::optional<WindowGeometry> centred_window(long width, long height) {
  const auto area = primary_work_area();
  if (!area) return std::nullopt;
  // The framework centres in logical units, as GTK measures the work area.
  const long scale = display_scale();
  const long x = area->x / scale + std::max(0L, (area->width / scale - width) / 2);
  const long y = area->y / scale + std::max(0L, (area->height / scale - height) / 2);
  return WindowGeometry{x * scale, y * scale, width * scale, height * scale};
}

std::optional<MainWindowPlace> expected_main_window_place() {
  const auto area = primary_work_area();
  if (!area) return std::nullopt;
  const int scale = display_scale();
  const MainWindowSize size = main_window_size(MonitorWorkArea{double(area->width), double(area->height), double(scale)});
  if (size.maximised) return MainWindowPlace{*area, true, scale};
  const auto centred = centred_window(std::lround(size.width), std::lround(size.height));
  if (!centred) return std::nullopt;
  return MainWindowPlace{*centred, false, scale};
}

}  // namespace qorv::test
