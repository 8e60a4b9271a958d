#include "listening_socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <httplib.h>

namespace qorv::listening {
namespace {

// httplib 0.11 binds only through its own resolver with SO_REUSEPORT, and says nothing of why a
// bind failed; it serves whatever socket its protected member holds. Handing it one bound here
// is how the options are chosen and the failure is known.
struct ServerSocket : httplib::Server {
  static void hand_over(httplib::Server& server, int fd) { server.*(&ServerSocket::svr_sock_) = fd; }
};

Failure failure_of(int error) { return Failure{error, std::strerror(error)}; }

}  // namespace

std::expected<int, Failure> listen_tcp(const std::string& host, int port, int backlog) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (int code = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found); code != 0)
    return std::unexpected(Failure{0, gai_strerror(code)});
  Failure last = failure_of(EADDRNOTAVAIL);
  for (addrinfo* at = found; at != nullptr; at = at->ai_next) {
    int fd = socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
    if (fd < 0) {
      last = failure_of(errno);
      continue;
    }
    int on = 1, off = 0;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (at->ai_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    if (bind(fd, at->ai_addr, at->ai_addrlen) == 0 && listen(fd, backlog) == 0) {
      freeaddrinfo(found);
      return fd;
    }
    last = failure_of(errno);
    close(fd);
  }
  freeaddrinfo(found);
  return std::unexpected(last);
}

int local_port(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6&>(address).sin6_port);
  return 0;
}

std::expected<int, Failure> bind_http_server(httplib::Server& server, const std::string& host, int port) {
  if (!server.is_valid()) return std::unexpected(Failure{EINVAL, "the server's certificate or key cannot be used"});
  auto fd = listen_tcp(host, port);
  if (!fd) return std::unexpected(fd.error());
  ServerSocket::hand_over(server, *fd);
  return local_port(*fd);
}

}  // namespace qorv::listening
