#pragma once

#include <optional>
#include <string_view>

#include "server/server_records.h"

// The server's announcement lines on its standard output, one JSON object per line. Both take one
// line as text (invalid UTF-8 already replaced, line end included) and never fail.
namespace qorv {

// {"quorvane":"copying",...}: the server is copying an earlier data folder in.
bool is_copying_announcement(std::string_view line);

// {"quorvane":"ready","origin":...,"data":...}: accepted when the origin is an absolute "http" or
// "https" URL and the data folder an absolute path that exists (made canonical here). Further
// members are ignored.
std::optional<ServerAnnouncement> parse_ready_announcement(std::string_view line);

}  // namespace qorv
