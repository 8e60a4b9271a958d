/*
 * Finds out whether an address can be listened on by doing it, then lets UniqueFd close the socket
 * on return.
 */
#include "platform/tcp_probe.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/unique_fd.h"

namespace qorv::platform {

std::expected<void, SysError> probe_tcp_listen(const std::string& ipv4_address, std::uint16_t port) {
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return std::unexpected(SysError::last());
  int on = 1;
  ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  // inet_pton takes only dotted-decimal text here and sets no errno for a malformed string, hence
  // the explicit EINVAL; a host name such as localhost fails.
  if (::inet_pton(AF_INET, ipv4_address.c_str(), &address.sin_addr) != 1)
    return std::unexpected(SysError{EINVAL});
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return std::unexpected(SysError::last());
  if (::listen(socket.get(), 128) != 0) return std::unexpected(SysError::last());
  return {};
}

}  // namespace qorv::platform
