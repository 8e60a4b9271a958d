#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace qorv {

// Reads a pipe one line at a time through an 8 KiB buffer. A line is the bytes up to and
// including the next line feed, or the last bytes before the end without one; a line of any
// length is read whole. A read failure counts as the end of the input.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // The next line's bytes; none once the input has ended.
  std::optional<std::string> next_line();
  // Reads and drops everything until the input ends.
  void drain();

 private:
  // Reads once more into `pending_`; false at the end of the input.
  bool fill();

  int fd_;
  bool ended_ = false;
  std::string pending_;
  std::size_t scanned_ = 0;  // bytes of `pending_` known to hold no line feed
  std::array<std::uint8_t, 8192> buffer_;
};

}  // namespace qorv
