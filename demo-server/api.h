#pragma once

#include <httplib.h>

#include "config.h"

namespace qorv::demo {

// Registers the page, the page's model endpoint, the export endpoints and the downloads.
void add_routes(httplib::Server& server, const Config& config);

}  // namespace qorv::demo
