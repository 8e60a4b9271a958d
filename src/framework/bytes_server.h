#pragma once

// Raw byte answers for pages: a loopback HTTP server inside the program that hands each answer
// out once, to the page that asked for it. Framework-internal.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace qorv::framework {

// Listens on 127.0.0.1 at a port the system picks, from the first answer on, until it is
// destroyed. Each answer waits under a random 128-bit path for one GET whose Origin header is
// the calling page's origin, for at most a minute; the reply carries that origin as its only
// CORS grant and is never cached. The bytes are sent from where they lie, without a copy.
// Any thread.
class BytesServer {
 public:
  BytesServer();
  ~BytesServer();  // stops listening and waits for the server's threads
  BytesServer(const BytesServer&) = delete;
  BytesServer& operator=(const BytesServer&) = delete;

  // Keeps `bytes` for one fetch from a page of `origin` (ASCII origin); the address to fetch,
  // or why the server cannot listen. Any thread.
  std::expected<std::string, std::string> offer(std::vector<std::uint8_t> bytes, const std::string& origin);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace qorv::framework
