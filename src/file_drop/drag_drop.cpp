/*
 * Turns drag-and-drop events into JSON for the page, and for a drop first records the file in the
 * shared Drops, so that the page can read it by its id.
 */
#include "file_drop/drag_drop.h"

#include <mutex>

#include "file_drop/drop_offers.h"

namespace qorv {

namespace {

nlohmann::json at(nlohmann::json payload, double x, double y) {
  payload["x"] = x;
  payload["y"] = y;
  return payload;
}

}  // namespace

nlohmann::json drag_event_payload(Drops& drops, const framework::WindowEvent& event,
                                  std::chrono::steady_clock::time_point now) {
  if (const auto* enter = std::get_if<framework::DragEnter>(&event))
    return at({{"phase", "enter"}}, enter->x, enter->y);
  if (const auto* over = std::get_if<framework::DragOver>(&event)) return at({{"phase", "over"}}, over->x, over->y);
  if (const auto* drop = std::get_if<framework::DragDrop>(&event)) {
    nlohmann::json recorded;
    {
      // record_drop does not lock, so the lock is taken here and let go before the event is sent.
      std::lock_guard guard(drops.lock);
      recorded = record_drop(drops, drop->paths, now);
    }
    return at(std::move(recorded), drop->x, drop->y);
  }
  // Any other event gives this bare string, not an object.
  return "leave";
}

void on_drag_drop(Drops& drops, framework::Window& window, const framework::WindowEvent& event) {
  (void)window.emit(file_drop_event, drag_event_payload(drops, event, std::chrono::steady_clock::now()));
}

}  // namespace qorv
