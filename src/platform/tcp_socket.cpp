#include "platform/tcp_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>

namespace qorv::platform {

namespace {

bool would_wait(int code) { return code == EAGAIN || code == EWOULDBLOCK; }

}  // namespace

std::expected<ListeningSocket, SysError> listen_tcp(const std::string& ipv4_address, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (::inet_pton(AF_INET, ipv4_address.c_str(), &address.sin_addr) != 1) return std::unexpected(SysError{EINVAL});
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket) return std::unexpected(SysError::last());
  const int on = 1;
  if (::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
    return std::unexpected(SysError::last());
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return std::unexpected(SysError::last());
  if (::listen(socket.get(), SOMAXCONN) != 0) return std::unexpected(SysError::last());
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0)
    return std::unexpected(SysError::last());
  return ListeningSocket{std::move(socket), ntohs(bound.sin_port)};
}

std::expected<std::optional<UniqueFd>, SysError> accept_tcp(int listener) {
  for (;;) {
    UniqueFd connection(::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (connection) {
      const int on = 1;
      ::setsockopt(connection.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      return std::optional<UniqueFd>(std::move(connection));
    }
    const int code = errno;
    if (code == EINTR) continue;
    if (would_wait(code) || code == ECONNABORTED) return std::optional<UniqueFd>();
    return std::unexpected(SysError{code});
  }
}

std::expected<std::optional<std::size_t>, SysError> receive_some(int socket, std::span<std::uint8_t> buffer) {
  for (;;) {
    const ssize_t got = ::recv(socket, buffer.data(), buffer.size(), 0);
    if (got >= 0) return std::optional<std::size_t>(static_cast<std::size_t>(got));
    const int code = errno;
    if (code == EINTR) continue;
    if (would_wait(code)) return std::optional<std::size_t>();
    return std::unexpected(SysError{code});
  }
}

std::expected<std::optional<std::size_t>, SysError> send_some(int socket, std::span<const std::uint8_t> first,
                                                              std::span<const std::uint8_t> second) {
  iovec parts[2] = {{const_cast<std::uint8_t*>(first.data()), first.size()},
                    {const_cast<std::uint8_t*>(second.data()), second.size()}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = second.empty() ? 1 : 2;
  for (;;) {
    const ssize_t sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
    if (sent >= 0) return std::optional<std::size_t>(static_cast<std::size_t>(sent));
    const int code = errno;
    if (code == EINTR) continue;
    if (would_wait(code)) return std::optional<std::size_t>();
    return std::unexpected(SysError{code});
  }
}

void reset_on_close(int socket) {
  const linger abort{1, 0};
  ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

}  // namespace qorv::platform
