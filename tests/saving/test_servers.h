#pragma once

#include <atomic>
#include <string>
#include <thread>

#include <httplib.h>

namespace qorv::test {

// A cpp-httplib server on 127.0.0.1 and a free port, listening on its own thread from
// construction (routes are added before `start`) until destruction.
class LocalServer {
 public:
  LocalServer() = default;
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  // Binds and starts serving; false when no port could be had.
  bool start();
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  httplib::Server server;

 private:
  int port_ = -1;
  std::thread thread_;
};

// A TCP server on 127.0.0.1 that reads each request's head and answers with `answer` exactly as
// given, then closes the connection: plainly, or with a reset (RST) when `reset` is set.
class RawServer {
 public:
  RawServer(std::string answer, bool reset);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int requests() const { return requests_.load(); }

 private:
  void serve();

  std::string answer_;
  bool reset_;
  int listener_ = -1;
  int port_ = -1;
  std::atomic<int> requests_{0};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace qorv::test
