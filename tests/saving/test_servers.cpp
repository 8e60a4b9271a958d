#include "saving/test_servers.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "listening_socket.h"

namespace qorv::test {

LocalServer::~LocalServer() {
  server.stop();
  if (thread_.joinable()) thread_.join();
}

bool LocalServer::start() {
  port_ = listening::bind_http_server(server, "127.0.0.1", 0).value_or(-1);
  if (port_ <= 0) return false;
  // The socket listens from the bind on: requests wait in its queue until the loop accepts them.
  thread_ = std::thread([this] { server.listen_after_bind(); });
  return true;
}

RawServer::RawServer(std::string answer, bool reset) : answer_(std::move(answer)), reset_(reset) {
  if (auto listener = listening::listen_tcp("127.0.0.1", 0, 8)) {
    listener_ = *listener;
    port_ = listening::local_port(listener_);
  }
  thread_ = std::thread([this] { serve(); });
}

RawServer::~RawServer() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) ::close(listener_);
}

void RawServer::serve() {
  while (!stopping_) {
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, 50) <= 0) continue;
    int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    ++requests_;
    // The head of the request, up to its blank line (the tests send no request bodies).
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      pollfd readable{connection, POLLIN, 0};
      if (::poll(&readable, 1, 5000) <= 0) break;
      ssize_t n = ::read(connection, buffer, sizeof buffer);
      if (n <= 0) break;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    (void)!::write(connection, answer_.data(), answer_.size());
    if (reset_) {
      // Give the client time to read what was sent, then abort the connection.
      ::usleep(100 * 1000);
      linger abort{1, 0};
      ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    ::close(connection);
  }
}

}  // namespace qorv::test
