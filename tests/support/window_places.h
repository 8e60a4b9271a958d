#pragma once

#include <optional>

#include "support/window_stack.h"

// Where windows stand on the screen the test runs on, worked out from its primary monitor's work
// area, so that window tests hold on any screen size.
namespace qorv::test {

// GTK's scale factor for this process and the programs it starts: GDK_SCALE, else 1.
int display_scale();

// Where a window of this size in logical units stands when it is centred on creation, in
// physical pixels: in the middle of the work area, or at its left or top edge where it is larger.
std::optional<WindowGeometry> centred_window(long width, long height);

// How the main window stands once shown: the size rule for the primary monitor's work area;
// maximised, it fills the work area, otherwise it is centred in it. Physical pixels.
struct MainWindowPlace {
  WindowGeometry frame;
  bool maximised = false;
  int scale = 1;
};
std::optional<MainWindowPlace> expected_main_window_place();

}  // namespace qorv::test
