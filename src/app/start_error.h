#pragma once

#include <string_view>

namespace qorv {

// Logs the message and shows it in a system message box titled "Quorvane"; returns when the box
// is closed. For failures before the event loop exists or after it has ended; the caller then
// ends the process.
void show_start_error(std::string_view message);

}  // namespace qorv
