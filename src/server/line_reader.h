#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qorv {

// One line as read: a line is the bytes up to and including the next line feed, or the last
// bytes before the end without one. Of a line longer than the reader's limit only its first bytes
// are kept (never splitting a UTF-8 sequence); the rest is read and dropped, and counted.
struct ReadLine {
  std::string bytes;
  std::uint64_t dropped = 0;  // bytes after `bytes` up to the line feed (not counted) or the end
};

// Reads a pipe one line at a time through an 8 KiB buffer, holding at most `limit` bytes of a
// line (plus one buffer) however long the line is. A read failure counts as the end of the input.
class LineReader {
 public:
  LineReader(int fd, std::size_t limit) : fd_(fd), limit_(limit) {}

  // Every byte of a line, in order and unchanged, also of the part that is dropped: a line that
  // fits the limit in one call, a longer one in several.
  using RawBytes = std::function<void(std::string_view bytes)>;

  // The next line; none once the input has ended.
  std::optional<ReadLine> next_line(const RawBytes& raw = {});
  // Reads and drops everything until the input ends.
  void drain();

 private:
  // Reads once more into `pending_`; false at the end of the input.
  bool fill();

  int fd_;
  std::size_t limit_;
  bool ended_ = false;
  std::string pending_;
  std::size_t scanned_ = 0;  // bytes of `pending_` known to hold no line feed
  std::array<std::uint8_t, 8192> buffer_;
};

}  // namespace qorv
