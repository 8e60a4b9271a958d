#pragma once

#include <optional>

namespace qorv {

// The primary monitor's work area in physical pixels and its scale factor.
struct MonitorWorkArea {
  double width = 0;
  double height = 0;
  double scale = 1;
};

// The main window's sizes in logical units.
struct MainWindowSize {
  double width = 0;
  double height = 0;
  double min_width = 0;
  double min_height = 0;
  bool maximised = false;
};

// 1440 x 900 when the work area leaves room around it; otherwise a maximised window that fits the
// work area, never smaller than 960 x 600 unless the work area itself is smaller. Without a
// monitor: 960 x 600, maximised.
MainWindowSize main_window_size(const std::optional<MonitorWorkArea>& monitor);

}  // namespace qorv
