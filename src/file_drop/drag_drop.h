#pragma once

#include <chrono>

#include <nlohmann/json.hpp>

#include "file_drop/drops.h"
#include "framework/window.h"

namespace qorv {

// The page event that tells the page about a drag over the window.
inline constexpr const char* file_drop_event = "qorv:file-drop";

// The payload of "qorv:file-drop" for one drag-and-drop event: {"phase", "x", "y"} on enter and
// over, "leave", and on a drop the offer or refusal of `record_drop` (made under the drops lock)
// with "x" and "y". Reads nothing from disk.
nlohmann::json drag_event_payload(Drops& drops, const framework::WindowEvent& event,
                                  std::chrono::steady_clock::time_point now);

// The window-event handler: tells the page about each drag-and-drop event of the window; a
// failure to tell it is ignored. Event loop thread.
void on_drag_drop(Drops& drops, framework::Window& window, const framework::WindowEvent& event);

}  // namespace qorv
