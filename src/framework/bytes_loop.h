#pragma once

// The loopback HTTP server of raw byte answers: every connection served from one event loop on a
// thread of its own, so that no connection waits behind another. Framework-internal.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <thread>

#include "framework/byte_answers.h"
#include "platform/readiness_poller.h"
#include "platform/tcp_socket.h"

namespace qorv::framework {

// Serves the answers of `book` on 127.0.0.1 at a port the system picks. Any local user can
// connect, so a connection gets a few seconds and a few kilobytes for its request, and the
// connections that have not sent theirs are bounded in number: at the bound the oldest of them
// makes room for a new one. Each reply ends its connection.
class BytesLoop {
 public:
  // Listens and starts the loop's thread; why it cannot listen (with the system's error).
  static std::expected<std::shared_ptr<BytesLoop>, std::string> start(std::shared_ptr<AnswerBook> book);
  ~BytesLoop();  // stops the loop, closes every connection and waits for the thread
  BytesLoop(const BytesLoop&) = delete;
  BytesLoop& operator=(const BytesLoop&) = delete;

  std::uint16_t port() const { return listener_.port; }
  // Has the loop look at its answers again: one moved on, or one was kept. Any thread.
  void wake() const { poller_.wake(); }

 private:
  struct Connections;
  BytesLoop(std::shared_ptr<AnswerBook> book, platform::ListeningSocket listener, platform::ReadinessPoller poller);
  void run();

  std::shared_ptr<AnswerBook> book_;
  platform::ListeningSocket listener_;
  platform::ReadinessPoller poller_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace qorv::framework
