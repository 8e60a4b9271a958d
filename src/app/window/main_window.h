#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "app/shared_state.h"
#include "data/data_folder.h"

namespace qorv::framework {
class App;
}

namespace qorv {

// Builds the program's only window, "main": hidden, on the start page, sized to the primary
// monitor, themed after the data folder's settings, without system decorations, with the page
// scripts and the navigation, new-window and download handlers. It is shown on the first painted
// frame of a page, or six seconds after it was built. The error is the framework's text.
// Call on a thread other than the event loop's: it waits for the loop.
std::expected<void, std::string> build_main_window(framework::App& app, const DataFolder& folder,
                                                   std::shared_ptr<const ServerOrigin> server_origin,
                                                   SharedFlag window_shown, SharedFlag notices_ready);

// Shows the main window the first time it is asked to; later calls do nothing. Any thread.
void show_main_window_once(framework::App& app, const SharedFlag& window_shown);

// Sleeps six seconds, then show_main_window_once. Thread body.
void show_window_after_delay(framework::App app, SharedFlag window_shown);

// Listener of "qorv:painted": `payload` is the event's JSON payload text, none without one.
void on_painted(framework::App& app, const SharedFlag& window_shown, const std::optional<std::string>& payload);

// Listener of "qorv:notices-ready": the page now listens for notices.
void on_notices_ready(const SharedFlag& notices_ready);

// A new page began to load in the window: it has not yet said that it listens for notices. A
// navigation that loads no page (refused, cancelled, or a download) leaves the flag as it was.
void on_page_committed(const SharedFlag& notices_ready);

}  // namespace qorv
