#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "platform/sys_error.h"
#include "platform/unique_fd.h"

namespace qorv::platform {

// The non-blocking TCP calls of a server that serves its connections from one event loop: none of
// them ever waits.

struct ListeningSocket {
  UniqueFd socket;
  std::uint16_t port = 0;  // the one bound, also when the system picked it
};

// Listens on `ipv4_address`:`port` (0: a free port the system picks) with the system's largest
// backlog, non-blocking and O_CLOEXEC. Binds with SO_REUSEADDR, so that connections of an
// earlier server lingering in TIME-WAIT do not keep the port, and never with SO_REUSEPORT, so
// that no other socket can share it. A failure is that of the call that failed (bind: EADDRINUSE
// for a port in use).
std::expected<ListeningSocket, SysError> listen_tcp(const std::string& ipv4_address, std::uint16_t port);

// The next connection waiting on `listener`, non-blocking, O_CLOEXEC and with TCP_NODELAY (what
// is sent goes out at once); none when no connection waits (also when one went away before it was
// taken). Fails on anything else, for example EMFILE at the open-file limit.
std::expected<std::optional<UniqueFd>, SysError> accept_tcp(int listener);

// One receive into `buffer`: how many bytes arrived, 0 when the peer has closed its side; none
// when nothing is there yet.
std::expected<std::optional<std::size_t>, SysError> receive_some(int socket, std::span<std::uint8_t> buffer);

// One send of `first` followed by `second`: how many bytes the system took (from the start of
// `first`); none when the socket's buffer is full. Never raises SIGPIPE: a peer that has gone
// fails with EPIPE or ECONNRESET.
std::expected<std::optional<std::size_t>, SysError> send_some(int socket, std::span<const std::uint8_t> first,
                                                              std::span<const std::uint8_t> second = {});

// Makes closing `socket` reset the connection (SO_LINGER with no time) instead of ending it in
// order, so that the peer sees a reply broken off rather than one that ended early.
void reset_on_close(int socket);

}  // namespace qorv::platform
