#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "platform/sys_error.h"

namespace qorv::platform {

// Tells whether a server could listen on an IPv4 address and port: binds a TCP socket there
// (with SO_REUSEADDR, as servers do, so connections of an earlier server lingering in TIME_WAIT
// do not count), listens with a backlog of 128 and closes the socket at once. A port in use
// fails with EADDRINUSE.
std::expected<void, SysError> probe_tcp_listen(const std::string& ipv4_address, std::uint16_t port);

}  // namespace qorv::platform
