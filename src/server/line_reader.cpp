#include "server/line_reader.h"

#include <utility>

#include "platform/files.h"

namespace qorv {

bool LineReader::fill() {
  if (ended_) return false;
  auto got = platform::read_some(fd_, buffer_);
  if (!got || *got == 0) {
    ended_ = true;
    return false;
  }
  pending_.append(reinterpret_cast<const char*>(buffer_.data()), *got);
  return true;
}

std::optional<std::string> LineReader::next_line() {
  for (;;) {
    auto newline = pending_.find('\n', scanned_);
    if (newline != std::string::npos) {
      std::string line = pending_.substr(0, newline + 1);
      pending_.erase(0, newline + 1);
      scanned_ = 0;
      return line;
    }
    scanned_ = pending_.size();
    if (!fill()) {
      if (pending_.empty()) return std::nullopt;
      scanned_ = 0;
      return std::exchange(pending_, std::string());
    }
  }
}

void LineReader::drain() {
  pending_.clear();
  scanned_ = 0;
  while (fill()) pending_.clear();
}

}  // namespace qorv
