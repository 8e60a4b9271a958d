#pragma once

#include <string_view>

#include "framework/capability.h"

namespace qorv {

// "app-bar": what the server's page may do in the window labelled "main": move, maximise,
// minimise and close it, set its theme and title, use events, and call the page commands.
framework::Capability app_bar_capability(std::string_view server_origin);

}  // namespace qorv
