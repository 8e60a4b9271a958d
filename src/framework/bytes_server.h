#pragma once

// Raw byte answers for pages: a loopback HTTP server inside the program that hands each answer
// out once, to the page that asked for it. Framework-internal.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace qorv::framework {

// Listens on 127.0.0.1 at a port the system picks, from the first answer on, until it is
// destroyed; an answer at which it cannot listen fails, and the next one tries again. Each answer waits under a random 128-bit path for a GET whose Origin header is the
// calling page's origin, until it expires (a minute after it was kept, when it is freed). The
// first such request claims it: whatever that request does afterwards, nobody can fetch the
// answer again. The reply carries that origin as its only CORS grant and is never cached. The
// bytes are sent from where they lie, without a copy.
//
// An answer can also be sent while it is still being produced (a file being read): its announced
// size goes out first and each part as soon as it is there, the last byte only once the answer
// is complete. When the answer turns out to have another size, or fails, the reply in flight is
// broken off and the answer waits for one more request, a lifetime from then: the page asks again
// and gets the whole other answer, or status 422 with the failure's text.
//
// Any local user can connect: each connection has a few seconds and a few kilobytes for its
// request, the connections are bounded in number, and none waits behind another (see BytesLoop).
// Any thread.
class BytesServer {
 public:
  struct Answer;

  explicit BytesServer(std::chrono::milliseconds answer_lifetime = std::chrono::minutes(1));
  ~BytesServer();  // stops listening and ends every connection
  BytesServer(const BytesServer&) = delete;
  BytesServer& operator=(const BytesServer&) = delete;

  // Keeps `bytes` for a fetch from a page of `origin` (ASCII origin); the address to fetch, or
  // why the server cannot listen. Any thread.
  std::expected<std::string, std::string> offer(std::vector<std::uint8_t> bytes, const std::string& origin);

  // An answer of `size` bytes for a page of `origin`, produced into `room` after this call.
  struct Stream {
    std::string address;
    std::shared_ptr<Answer> answer;
    std::span<std::uint8_t> room;
  };
  std::expected<Stream, std::string> open_stream(std::size_t size, const std::string& origin);

  // What the producer of a stream reports; each may be called from any thread. After `finish`,
  // `finish_with` or `fail` the others have no effect.
  // The first `count` bytes of the room hold the answer.
  static void filled(Answer& answer, std::size_t count);
  // The room is filled and is the whole answer.
  static void finish(Answer& answer);
  // The answer is `bytes` instead.
  static void finish_with(Answer& answer, std::vector<std::uint8_t> bytes);
  // The answer failed with `error`.
  static void fail(Answer& answer, std::string error);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace qorv::framework
