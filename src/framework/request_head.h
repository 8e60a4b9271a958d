#pragma once

// The head of an HTTP/1.x request (request line and header fields) as a server of raw byte
// answers reads it: gathered from the bytes as they arrive, never beyond a bound.
// Framework-internal.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qorv::framework {

struct RequestHead {
  std::string method;
  std::string target;
  // The Origin field's value; none when there is no Origin field (a head with two is malformed).
  std::optional<std::string> origin;
};

// Gathers a request head of at most `limit` bytes (up to and with its empty line).
class RequestHeadReader {
 public:
  explicit RequestHeadReader(std::size_t limit) : limit_(limit) {}

  enum class Progress {
    incomplete,  // more is to come
    complete,    // `head()` holds the request
    too_large,   // no empty line within the bound
    malformed,   // not an HTTP/1.x request, lines not ended by CR LF, or two Origin fields
  };

  // How many more bytes may arrive before the bound is reached.
  std::size_t room() const { return limit_ - gathered_.size(); }
  // Takes bytes that arrived (at most `room()` of them; anything after the head is ignored).
  Progress take(std::span<const std::uint8_t> bytes);
  const RequestHead& head() const { return head_; }

 private:
  std::size_t limit_;
  std::string gathered_;
  RequestHead head_;
};

}  // namespace qorv::framework
