#pragma once

#include <string_view>

namespace qorv::framework {

// A modal error box with no owner window, for failures before the event loop exists or after it
// has ended. Shown as a GTK message dialog when a display can be opened, otherwise written to
// standard error, led by the caption unless the text begins with it. Returns when the box is
// closed. Call only from the main thread while no event loop runs.
void show_system_message_box(std::string_view caption, std::string_view text);

}  // namespace qorv::framework
