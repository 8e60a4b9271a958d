#include "server/line_reader.h"

#include <utility>

#include "platform/files.h"
#include "text.h"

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

std::optional<ReadLine> LineReader::next_line(const RawBytes& raw) {
  ReadLine line;
  bool cutting = false;  // the kept part is taken; what follows up to the line end is dropped
  auto pass = [&](std::string_view bytes) {
    if (raw && !bytes.empty()) raw(bytes);
  };
  for (;;) {
    const auto newline = pending_.find('\n', scanned_);
    if (newline != std::string::npos) {
      const std::string_view rest(pending_.data(), newline + 1);
      pass(rest);
      if (cutting) line.dropped += rest.size() - 1;  // the line feed ends the line, it is no content
      else line.bytes.assign(rest);
      pending_.erase(0, newline + 1);
      scanned_ = 0;
      return line;
    }
    if (!cutting && pending_.size() > limit_) {
      line.bytes.assign(pending_, 0, utf8_cut_length(pending_, limit_));
      pending_.erase(0, line.bytes.size());
      pass(line.bytes);
      cutting = true;
    }
    if (cutting) {
      // No line feed among these bytes: all of them belong to the dropped part.
      pass(pending_);
      line.dropped += pending_.size();
      pending_.clear();
    }
    scanned_ = pending_.size();
    if (!fill()) {
      scanned_ = 0;
      if (cutting) return line;
      if (pending_.empty()) return std::nullopt;
      pass(pending_);
      line.bytes = std::exchange(pending_, std::string());
      return line;
    }
  }
}

void LineReader::drain() {
  pending_.clear();
  scanned_ = 0;
  while (fill()) pending_.clear();
}

}  // namespace qorv
