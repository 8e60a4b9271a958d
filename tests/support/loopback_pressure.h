#pragma once

// What another local user can do to a server on 127.0.0.1: connections that send their request
// one byte at a time, a header line without end, many connections that send nothing; and what a
// test reads about a process meanwhile (its open files, its memory, its listening ports).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"

namespace qorv::test {

// A blocking TCP connection to 127.0.0.1:`port`; an empty descriptor when it cannot be made.
platform::UniqueFd connect_to_loopback(int port);

// Sends all of `bytes`; false when the connection broke first.
bool send_all(int socket, std::string_view bytes);

// Reads until the peer ends the connection, or `most` bytes have arrived, or nothing arrives for
// `quiet`. What arrived, and whether the connection ended (in order or reset).
struct Received {
  std::string bytes;
  bool ended = false;
};
Received receive(int socket, std::size_t most = SIZE_MAX, std::chrono::milliseconds quiet = std::chrono::seconds(5));

// `count` connections that each send a request one byte every `interval` and, when the server
// ends one, make it again; until destroyed.
class SlowSenders {
 public:
  SlowSenders(int port, int count, std::chrono::milliseconds interval);
  ~SlowSenders();
  SlowSenders(const SlowSenders&) = delete;
  SlowSenders& operator=(const SlowSenders&) = delete;
  // How many connections the server has ended so far.
  std::size_t ended() const { return ended_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> ended_{0};
  std::vector<std::thread> threads_;
};

// One connection after another that sends a request line and then one header line without end,
// as fast as the server takes it; until destroyed.
class EndlessHeader {
 public:
  explicit EndlessHeader(int port);
  ~EndlessHeader();
  EndlessHeader(const EndlessHeader&) = delete;
  EndlessHeader& operator=(const EndlessHeader&) = delete;
  // The most bytes one connection could send before the server ended it, and how many ended.
  std::size_t most_sent() const { return most_sent_; }
  std::size_t ended() const { return ended_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> most_sent_{0};
  std::atomic<std::size_t> ended_{0};
  std::thread thread_;
};

// Up to `count` connections to 127.0.0.1:`port` that send nothing, held open (also those the
// server has ended) until destroyed; as many as the open-file limit of this process allows,
// keeping `spare` descriptors free.
std::vector<platform::UniqueFd> idle_connections(int port, std::size_t count, std::size_t spare);

// Raises this process's soft limit of open files to its hard limit; the new soft limit.
std::size_t raise_open_file_limit();

// The number of open file descriptors of process `pid` (0 for the calling process); none when it
// cannot be read.
std::optional<std::size_t> open_files_of(int pid = 0);

// The resident memory of process `pid` in KiB (VmRSS).
std::optional<std::size_t> resident_kib(int pid);

// The TCP ports on 127.0.0.1 that process `pid` listens on.
std::vector<int> loopback_listening_ports(int pid);

}  // namespace qorv::test
