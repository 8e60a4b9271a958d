#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"

namespace qorv {

// A line of the desktop log: "{UTC time} [{pid}] {message}" and a line feed, the time as
// 2024-05-01T09:08:07.123Z and the message without trailing white space, cut after 64 KiB with
// a mark of what was left out. `unix_nanos` 0 stands for the first moment of 1970 (the clock is
// never read as earlier).
std::string format_log_line(std::uint64_t unix_nanos, std::uint32_t pid, std::string_view message);

struct StartupMark {
  std::string label;
  std::uint64_t ms = 0;
};

// The state of one desktop log: lines held until the file is open, the start-up marks, and the
// open file. The program has one (desktop_log()); tests make their own.
class DesktopLog {
 public:
  static constexpr std::uint64_t size_limit = 1024 * 1024;
  static constexpr std::size_t held_limit = 256;
  // The most of one message a line holds, far below `size_limit`, so that the cap holds for
  // every line.
  static constexpr std::size_t message_limit = 64 * 1024;

  // Formats and stores one line: appended to the file when open, else held (while fewer than
  // 256 are held) or dropped.
  void write(std::string_view message);
  // Records the mark and writes "startup {label} at {ms} ms" unless the label is known already.
  bool mark(std::string_view label, std::uint64_t ms);
  // Writes "startup summary label=ms ..." over every mark, spaces in labels replaced by "-".
  void write_summary();
  // Opens "logs/desktop.log" in the data folder, once: moves a file of 1 MiB or more to
  // "desktop.1.log" first, then writes the held lines. When anything fails the held lines are
  // dropped and the log stays closed for good.
  void open_in(const std::filesystem::path& data_folder);

  bool is_open() const;
  std::size_t held_count() const;

 private:
  struct OpenFile {
    platform::UniqueFd file;
    std::filesystem::path path;
    std::uint64_t size = 0;
  };

  // Both need `lock_` held.
  void write_log_line(std::string_view message);
  void append_to_log(const std::string& line);

  mutable std::mutex lock_;
  std::vector<std::string> held_;
  std::vector<StartupMark> marks_;
  std::optional<OpenFile> open_;
  bool open_tried_ = false;
};

// The program's desktop log, created on first use and never destroyed.
DesktopLog& desktop_log();

}  // namespace qorv
