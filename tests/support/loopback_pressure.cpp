#include "support/loopback_pressure.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace qorv::test {

namespace {

using namespace std::chrono_literals;

// A request line of the right shape with a path that names no answer.
constexpr std::string_view request_start = "GET /00000000000000000000000000000000 HTTP/1.1\r\nHost: 127.0.0.1\r\n";
// One connection of the endless header sends at most this much, so that a server without a bound
// grows by no more than that.
constexpr std::size_t endless_cap = 128u << 20;

// Sleeps for `time` unless `stop` is set meanwhile.
void sleep_unless(const std::atomic<bool>& stop, std::chrono::milliseconds time) {
  const auto until = std::chrono::steady_clock::now() + time;
  while (!stop && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
}

// Whether the server has ended the connection (in order or by a reset); reads nothing that waits.
bool ended_by_server(int socket) {
  char byte;
  const ssize_t got = ::recv(socket, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
  return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

}  // namespace

platform::UniqueFd connect_to_loopback(int port) {
  platform::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket) return {};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS) return {};
    pollfd wait{socket.get(), POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    if (::poll(&wait, 1, 3000) != 1 || ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 ||
        error != 0)
      return {};
  }
  ::fcntl(socket.get(), F_SETFL, ::fcntl(socket.get(), F_GETFL) & ~O_NONBLOCK);
  return socket;
}

bool send_all(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

Received receive(int socket, std::size_t most, std::chrono::milliseconds quiet) {
  Received received;
  char buffer[64 * 1024];
  while (received.bytes.size() < most) {
    pollfd wait{socket, POLLIN, 0};
    if (::poll(&wait, 1, static_cast<int>(quiet.count())) != 1) return received;
    const ssize_t got = ::recv(socket, buffer, std::min(sizeof buffer, most - received.bytes.size()), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      received.ended = true;
      return received;
    }
    received.bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return received;
}

SlowSenders::SlowSenders(int port, int count, std::chrono::milliseconds interval) {
  for (int i = 0; i < count; ++i) {
    threads_.emplace_back([this, port, interval] {
      while (!stop_) {
        platform::UniqueFd socket = connect_to_loopback(port);
        if (!socket) {
          sleep_unless(stop_, interval);
          continue;
        }
        // The request, then header bytes without end, one at a time.
        for (std::size_t at = 0; !stop_; ++at) {
          const char byte = at < request_start.size() ? request_start[at] : 'x';
          if (ended_by_server(socket.get()) || ::send(socket.get(), &byte, 1, MSG_NOSIGNAL) != 1) {
            ++ended_;
            break;
          }
          sleep_unless(stop_, interval);
        }
      }
    });
  }
}

SlowSenders::~SlowSenders() {
  stop_ = true;
  for (auto& thread : threads_) thread.join();
}

EndlessHeader::EndlessHeader(int port) {
  thread_ = std::thread([this, port] {
    const std::string chunk(64 * 1024, 'a');
    while (!stop_) {
      platform::UniqueFd socket = connect_to_loopback(port);
      if (!socket) {
        sleep_unless(stop_, 100ms);
        continue;
      }
      // A send that waits gives up now and then, so that the thread can stop.
      const timeval wait{0, 200'000};
      ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
      std::size_t sent = 0;
      bool ended = !send_all(socket.get(), std::string(request_start) + "X-Endless: ");
      while (!stop_ && !ended && sent < endless_cap) {
        const ssize_t now = ::send(socket.get(), chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if (now > 0) sent += static_cast<std::size_t>(now);
        else if (now < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) ended = true;
      }
      most_sent_ = std::max<std::size_t>(most_sent_, sent);
      if (ended) ++ended_;
    }
  });
}

EndlessHeader::~EndlessHeader() {
  stop_ = true;
  thread_.join();
}

std::vector<platform::UniqueFd> idle_connections(int port, std::size_t count, std::size_t spare) {
  std::vector<platform::UniqueFd> connections;
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  const std::size_t open = open_files_of().value_or(0);
  const std::size_t allowed = limit.rlim_cur > open + spare ? limit.rlim_cur - open - spare : 0;
  connections.reserve(std::min(count, allowed));
  while (connections.size() < std::min(count, allowed)) {
    platform::UniqueFd socket = connect_to_loopback(port);
    if (!socket) break;
    connections.push_back(std::move(socket));
  }
  return connections;
}

std::size_t raise_open_file_limit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  ::getrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_cur;
}

std::optional<std::size_t> open_files_of(int pid) {
  const std::string folder = pid == 0 ? "/proc/self/fd" : "/proc/" + std::to_string(pid) + "/fd";
  std::error_code error;
  std::size_t count = 0;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) ++count;
  if (error) return std::nullopt;
  return pid == 0 && count > 0 ? count - 1 : count;  // not the descriptor that lists them
}

std::optional<std::size_t> resident_kib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6));
  return std::nullopt;
}

std::vector<int> loopback_listening_ports(int pid) {
  std::set<std::string> sockets;
  std::error_code error;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string target = std::filesystem::read_symlink(it->path(), error).string();
    if (!error && target.starts_with("socket:[")) sockets.insert(target.substr(8, target.size() - 9));
    error.clear();
  }
  std::vector<int> ports;
  std::ifstream table("/proc/" + std::to_string(pid) + "/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    // 0100007F is 127.0.0.1 in the kernel's byte order; 0A is LISTEN.
    if (state == "0A" && local.starts_with("0100007F:") && sockets.contains(inode))
      ports.push_back(std::stoi(local.substr(9), nullptr, 16));
  }
  return ports;
}

}  // namespace qorv::test
