/*
 * Asks the X display about its windows and monitors by running xprop, xdotool and xrandr through
 * the shell and picking values out of the text they print. The public queries go through one
 * function that runs a command and returns its lines; small parsers then turn a line into numbers,
 * window ids or a rectangle. Nothing is kept between calls, so two queries in a row can see
 * different states of the screen. A command that prints nothing usable ends as an empty list, an
 * empty optional, false or a fixed sentence.
 */
#include "support/window_stack.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace qorv::test {

namespace {

// The lines a shell command prints, without their line ends.
std::vector<std::string> lines_of(const std::string& command) {
  // Stays empty both when the pipe cannot be opened and when the command prints nothing. The exit
  // status is dropped, so callers cannot tell a failed command from a silent one.
  std::vector<std::string> lines;
  if (FILE* out = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    // fgets stops at a line end or after 4095 characters, so a longer line arrives as several
    // entries.
    while (std::fgets(buffer, sizeof buffer, out)) {
      std::string line = buffer;
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      lines.push_back(std::move(line));
    }
    ::pclose(out);
  }
  return lines;
}

// The first line a shell command prints.
std::string first_line_of(const std::string& command) {
  const auto lines = lines_of(command);
  return lines.empty() ? std::string() : lines.front();
}

// The numbers after the '=' of an xprop line ("_NET_WORKAREA(CARDINAL) = 0, 0, 1280, 800").
std::vector<long> numbers_of(const std::string& xprop_line) {
  std::vector<long> numbers;
  const auto equals = xprop_line.find('=');
  if (equals == std::string::npos) return numbers;
  std::istringstream in(xprop_line.substr(equals + 1));
  for (std::string item; std::getline(in, item, ',');) {
    try {
      numbers.push_back(std::stol(item));
    } catch (...) {
      // One bad item voids the whole list, because primary_work_area picks numbers by position and
      // a gap would shift them.
      return {};
    }
  }
  return numbers;
}

// The primary monitor's place on the screen: xrandr's monitor marked primary ("*"), else its first.
std::optional<WindowGeometry> primary_monitor() {
  std::optional<WindowGeometry> first;
  for (const std::string& line : lines_of("xrandr --listactivemonitors 2>/dev/null")) {
    // " 0: +*screen 1920/508x1080/286+0+0  screen"
    std::istringstream in(line);
    std::string index, name, shape;
    // xrandr's heading "Monitors: 1" has just two words and drops out here.
    if (!(in >> index >> name >> shape) || index.back() != ':') continue;
    WindowGeometry monitor;
    // The %*d parts skip the millimetre sizes and do not count towards the 4:
    // "1920/508x1080/286+0+0" gives width 1920, height 1080, x 0, y 0.
    if (std::sscanf(shape.c_str(), "%ld/%*dx%ld/%*d+%ld+%ld", &monitor.width, &monitor.height, &monitor.x,
                    &monitor.y) != 4)
      continue;
    if (name.find('*') != std::string::npos) return monitor;
    if (!first) first = monitor;
  }
  return first;
}

// The window ids after the '#' of an xprop line ("_NET_CLIENT_LIST_STACKING(WINDOW): window id #
// 0x400007, 0x600003"), in order.
std::vector<unsigned long> ids_of(const std::string& xprop_line) {
  std::vector<unsigned long> ids;
  const auto hash = xprop_line.find('#');
  if (hash == std::string::npos) return ids;
  std::istringstream in(xprop_line.substr(hash + 1));
  for (std::string item; std::getline(in, item, ',');) {
    try {
      // Base 16 accepts the 0x prefix. A bad item is skipped and the rest keep their order.
      ids.push_back(std::stoul(item, nullptr, 16));
    } catch (...) {
    }
  }
  return ids;
}

}  // namespace

std::vector<unsigned long> window_stacking() { return ids_of(first_line_of("xprop -root _NET_CLIENT_LIST_STACKING")); }

std::optional<unsigned long> active_window() {
  auto ids = ids_of(first_line_of("xprop -root _NET_ACTIVE_WINDOW"));
  // An id of 0 is how the property says that no window has the focus.
  if (ids.empty() || ids.front() == 0) return std::nullopt;
  return ids.front();
}

std::optional<unsigned long> visible_window_titled(const std::string& title) {
  // Only windows the window manager manages: a tooltip or menu of the program is a popup window
  // that carries the application's name as its title too.
  const std::vector<unsigned long> managed = window_stacking();
  for (const std::string& line : lines_of("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null")) {
    try {
      // xdotool prints decimal ids and xprop hexadecimal ones, so they are compared as numbers.
      const unsigned long id = std::stoul(line);
      if (std::ranges::find(managed, id) != managed.end()) return id;
    } catch (...) {
    }
  }
  return std::nullopt;
}

std::optional<WindowGeometry> window_geometry(unsigned long window) {
  WindowGeometry geometry;
  // tr joins the output into one line, since first_line_of would otherwise return the WINDOW line
  // alone.
  if (std::sscanf(first_line_of("xdotool getwindowgeometry --shell " + std::to_string(window) +
                                " 2>/dev/null | tr '\\n' ' '")
                      .c_str(),
                  "WINDOW=%*lu X=%ld Y=%ld WIDTH=%ld HEIGHT=%ld", &geometry.x, &geometry.y, &geometry.width,
                  &geometry.height) != 4)
    return std::nullopt;
  return geometry;
}

std::string describe(const WindowGeometry& geometry) {
  return std::to_string(geometry.x) + " " + std::to_string(geometry.y) + " " + std::to_string(geometry.width) + " " +
         std::to_string(geometry.height);
}

std::optional<WindowGeometry> display_geometry() {
  WindowGeometry geometry;
  if (std::sscanf(first_line_of("xdotool getdisplaygeometry 2>/dev/null").c_str(), "%ld %ld", &geometry.width,
                  &geometry.height) != 2)
    return std::nullopt;
  return geometry;
}

std::optional<WindowGeometry> primary_work_area() {
  std::optional<WindowGeometry> area = primary_monitor();
  if (!area) return std::nullopt;
  const std::vector<long> desktop = numbers_of(first_line_of("xprop -root _NET_CURRENT_DESKTOP 2>/dev/null"));
  const std::vector<long> work_areas = numbers_of(first_line_of("xprop -root _NET_WORKAREA 2>/dev/null"));
  // The property holds four numbers per desktop, so desktop 2 starts at index 8. An unknown
  // desktop counts as desktop 0.
  const std::size_t at = 4 * static_cast<std::size_t>(desktop.size() == 1 && desktop[0] >= 0 ? desktop[0] : 0);
  if (work_areas.size() < at + 4) return area;
  // Intersects the two rectangles: a monitor 0 0 1920 1080 and a work area 0 27 1920 1053 give 0
  // 27 1920 1053.
  const long left = std::max(area->x, work_areas[at]);
  const long top = std::max(area->y, work_areas[at + 1]);
  const long right = std::min(area->x + area->width, work_areas[at] + work_areas[at + 2]);
  const long bottom = std::min(area->y + area->height, work_areas[at + 1] + work_areas[at + 3]);
  // A work area beside the monitor leaves the whole monitor, as GTK takes it.
  if (right <= left || bottom <= top) return area;
  return WindowGeometry{left, top, right - left, bottom - top};
}

bool is_dialog_window(unsigned long window) {
  return first_line_of("xprop -id " + std::to_string(window) + " _NET_WM_WINDOW_TYPE 2>/dev/null")
             .find("_NET_WM_WINDOW_TYPE_DIALOG") != std::string::npos;
}

std::string dialog_standing(unsigned long dialog, unsigned long main) {
  const auto order = window_stacking();
  const auto at = [&](unsigned long id) { return std::find(order.begin(), order.end(), id); };
  // Both ids must be found before the positions are compared: a missing one would be end() and
  // count as above everything.
  if (at(dialog) == order.end()) return "dialog not managed";
  if (at(main) == order.end()) return "main window not managed";
  if (at(dialog) < at(main)) return "dialog below the main window";
  // An empty optional differs from any id, so having no active window also ends here.
  if (active_window() != dialog) return "dialog above but not active";
  return "dialog above and active";
}

}  // namespace qorv::test
