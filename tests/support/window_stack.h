#pragma once

#include <optional>
#include <string>
#include <vector>

// What the window manager of the test display says about its windows and its screen (read with
// xprop, xdotool and xrandr): the stacking order, the active window, windows by title, the work area.
namespace qorv::test {

// The managed windows from the bottom of the stack to its top (_NET_CLIENT_LIST_STACKING).
std::vector<unsigned long> window_stacking();

// The window with the focus (_NET_ACTIVE_WINDOW); none when there is none.
std::optional<unsigned long> active_window();

// The visible window with exactly this title that the window manager manages (no popup).
std::optional<unsigned long> visible_window_titled(const std::string& title);

// A window's place and size on the screen, frame not included.
struct WindowGeometry {
  long x = 0, y = 0, width = 0, height = 0;
  bool operator==(const WindowGeometry&) const = default;
};
// "x y width height".
std::string describe(const WindowGeometry& geometry);
std::optional<WindowGeometry> window_geometry(unsigned long window);
// The size of the whole display.
std::optional<WindowGeometry> display_geometry();

// The primary monitor's work area in physical pixels, as GTK takes it on X11: the monitor
// (xrandr's primary, else its first) less what the root window's _NET_WORKAREA leaves out on the
// current desktop; the whole monitor where the window manager publishes no work area.
std::optional<WindowGeometry> primary_work_area();

// True when the window says it is a dialog (_NET_WM_WINDOW_TYPE_DIALOG).
bool is_dialog_window(unsigned long window);

// How a dialog and the main window stand: "dialog above and active" when the dialog is above
// the main window and has the focus; otherwise what is wrong.
std::string dialog_standing(unsigned long dialog, unsigned long main);

}  // namespace qorv::test
