#pragma once

#include <sys/socket.h>

#include <expected>
#include <string>

namespace httplib {
class Server;
}

// Listening TCP sockets for the stand-in server and the test servers: each binds its port with
// SO_REUSEADDR and without SO_REUSEPORT, so a port whose earlier connections linger in TIME-WAIT
// is taken again at once, while a port another socket listens on is never shared.
namespace qorv::listening {

// Why a socket could not listen: the errno of the bind or listen that failed (EADDRINUSE: the
// port is taken), or 0 when the host did not resolve; and the system's text for it.
struct Failure {
  int error = 0;
  std::string reason;
};

// A socket listening on `host`:`port` (0: any free port), close-on-exec. The caller closes it.
std::expected<int, Failure> listen_tcp(const std::string& host, int port, int backlog = SOMAXCONN);

// The local port of a bound socket; 0 when it cannot be read.
int local_port(int fd);

// Binds `server` (an httplib::Server or SSLServer) as listen_tcp does and hands it the socket,
// which its listen_after_bind then serves. The port it listens on.
std::expected<int, Failure> bind_http_server(httplib::Server& server, const std::string& host, int port);

}  // namespace qorv::listening
