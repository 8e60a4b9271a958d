/*
 * Asks the X server about windows by running xprop and xdotool and parsing the first line each
 * prints. Each query starts new processes, so answers are separate snapshots and can differ
 * between calls. A command that fails or prints nothing yields an empty line, which the parsers
 * turn into an empty list, no value or false. dialog_standing() combines the stacking order with
 * the active window.
 */
#include "support/window_stack.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace qorv::test {

namespace {

// The first line a shell command prints.
std::string first_line_of(const std::string& command) {
  std::string line;
  if (FILE* out = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    if (std::fgets(buffer, sizeof buffer, out)) line = buffer;
    ::pclose(out);
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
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
      // Base 16 accepts the leading space and the 0x prefix: " 0x600003" becomes 6291459. An item
      // that is not a number is skipped.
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
  // An id of 0 stands for no active window.
  if (ids.empty() || ids.front() == 0) return std::nullopt;
  return ids.front();
}

std::optional<unsigned long> visible_window_titled(const std::string& title) {
  // The anchors make the whole title match rather than a part of it. If several windows match, the
  // first one printed is used.
  const std::string id = first_line_of("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null");
  if (id.empty()) return std::nullopt;
  try {
    return std::stoul(id);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<WindowGeometry> window_geometry(unsigned long window) {
  WindowGeometry geometry;
  // tr joins the output into one line because first_line_of() keeps only the first. The window id
  // is matched but not stored, so a full match counts four values, not five.
  if (std::sscanf(first_line_of("xdotool getwindowgeometry --shell " + std::to_string(window) +
                                " 2>/dev/null | tr '\\n' ' '")
                      .c_str(),
                  "WINDOW=%*lu X=%ld Y=%ld WIDTH=%ld HEIGHT=%ld", &geometry.x, &geometry.y, &geometry.width,
                  &geometry.height) != 4)
    return std::nullopt;
  return geometry;
}

std::optional<WindowGeometry> display_geometry() {
  WindowGeometry geometry;
  // Only the size is filled in; x and y stay 0.
  if (std::sscanf(first_line_of("xdotool getdisplaygeometry 2>/dev/null").c_str(), "%ld %ld", &geometry.width,
                  &geometry.height) != 2)
    return std::nullopt;
  return geometry;
}

bool is_dialog_window(unsigned long window) {
  return first_line_of("xprop -id " + std::to_string(window) + " _NET_WM_WINDOW_TYPE 2>/dev/null")
             .find("_NET_WM_WINDOW_TYPE_DIALOG") != std::string::npos;
}

std::string dialog_standing(unsigned long dialog, unsigned long main) {
  const auto order = window_stacking();
  const auto at = [&](unsigned long id) { return std::find(order.begin(), order.end(), id); };
  // Both ids must be found before positions are compared: a missing one sits at end(), which would
  // count as above every window.
  if (at(dialog) == order.end()) return "dialog not managed";
  if (at(main) == order.end()) return "main window not managed";
  if (at(dialog) < at(main)) return "dialog below the main window";
  // With no active window the optional is empty and so differs from any id.
  if (active_window() != dialog) return "dialog above but not active";
  return "dialog above and active";
}

}  // namespace qorv::test
