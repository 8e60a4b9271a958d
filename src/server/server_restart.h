#pragma once

#include <expected>
#include <string>
#include <vector>

#include "server/server_records.h"

namespace qorv {

// Starts the server again after an unexpected end: waits for the old process, checks a cached
// copy again, starts the same copy with the first start's arguments plus the old origin's port,
// and accepts it only when it announces the same origin and data folder. The new handle, or the
// message for the fatal error dialog. `ended` is the new start's unexpected-end channel.
std::expected<ServerHandle, std::string> restart_server(ServerHandle old, const std::vector<std::string>& arguments,
                                                        const platform::Environment& environment,
                                                        const std::string& old_origin,
                                                        ServerEndedChannel::Sender ended);

}  // namespace qorv
