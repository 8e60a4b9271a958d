/*
 * Stamps messages with time and process id, holds the lines in memory until a log file is open,
 * then appends them and rotates the file at its size limit. write, mark and write_summary all end
 * in write_log_line, which chooses between the open file and the held lines. open_in makes the
 * single attempt to open the file and replays what was held. The public methods lock lock_ and the
 * private ones rely on it, since a std::mutex must not be locked twice by one thread.
 */
#include "desktop_log_state.h"

#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/private_folders.h"
#include "text.h"

namespace qorv {

namespace fs = std::filesystem;

std::string format_log_line(std::uint64_t unix_nanos, std::uint32_t pid, std::string_view message) {
  using namespace std::chrono;
  const std::uint64_t total_ms = unix_nanos / 1'000'000;
  const sys_days day{days{static_cast<int>(total_ms / 86'400'000)}};
  const year_month_day date{day};
  // What is left after whole days gives the time: 32,887,123 ms is 9 h, 548 min of which 548 % 60
  // = 8 count, 7 s and 123 ms, printed as 09:08:07.123.
  const std::uint64_t in_day = total_ms % 86'400'000;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z [{}] {}\n", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), in_day / 3'600'000,
                     in_day / 60'000 % 60, in_day / 1000 % 60, in_day % 1000, pid,
                     lossy_utf8(cut_text(trim_trailing_whitespace(message), DesktopLog::message_limit)));
}

void DesktopLog::write(std::string_view message) {
  std::lock_guard guard(lock_);
  write_log_line(message);
}

bool DesktopLog::mark(std::string_view label, std::uint64_t ms) {
  std::lock_guard guard(lock_);
  for (const StartupMark& known : marks_) {
    if (known.label == label) return false;
  }
  marks_.push_back(StartupMark{std::string(label), ms});
  write_log_line(fmt::format("startup {} at {} ms", label, ms));
  return true;
}

void DesktopLog::write_summary() {
  std::lock_guard guard(lock_);
  std::string line = "startup summary";
  for (const StartupMark& mark : marks_) {
    // Works on a copy, so mark still compares later labels with the original; "web view" at 120 ms
    // becomes "web-view=120", which keeps a space as the separator between entries.
    std::string label = mark.label;
    for (char& c : label) {
      if (c == ' ') c = '-';
    }
    line += fmt::format(" {}={}", label, mark.ms);
  }
  write_log_line(line);
}

void DesktopLog::open_in(const fs::path& data_folder) {
  std::lock_guard guard(lock_);
  if (open_tried_) return;
  open_tried_ = true;

  const fs::path folder = data_folder / "logs";
  const fs::path path = folder / "desktop.log";
  auto open_file = [&]() -> std::optional<platform::UniqueFd> {
    if (!platform::create_private_folders(folder)) return std::nullopt;
    std::error_code error;
    // A missing file sets the error and so skips the rotation; a failed rename gives up instead of
    // appending to a file already at its limit.
    const std::uintmax_t existing = fs::file_size(path, error);
    if (!error && existing >= size_limit && !platform::rename_file(path, folder / "desktop.1.log")) {
      return std::nullopt;
    }
    auto file = platform::open_for_append(path);
    if (!file) return std::nullopt;
    return std::move(*file);
  };
  std::optional<platform::UniqueFd> file = open_file();
  if (!file) {
    held_.clear();
    held_.shrink_to_fit();
    return;
  }
  const std::uint64_t size = platform::file_length(file->get()).value_or(0);
  open_.emplace(OpenFile{std::move(*file), path, size});
  // Emptied before the replay, because the loop may push lines back into held_ while it walks this
  // copy.
  std::vector<std::string> held = std::move(held_);
  held_.clear();
  for (const std::string& line : held) {
    // A failed rotation while writing them closes the log; the rest are then held, as later
    // lines are.
    if (open_) {
      append_to_log(line);
    } else if (held_.size() < held_limit) {
      held_.push_back(line);
    }
  }
}

bool DesktopLog::is_open() const {
  std::lock_guard guard(lock_);
  return open_.has_value();
}

std::size_t DesktopLog::held_count() const {
  std::lock_guard guard(lock_);
  return held_.size();
}

void DesktopLog::write_log_line(std::string_view message) {
  std::string line = format_log_line(platform::wall_clock_nanos(), platform::process_id(), message);
  if (open_) {
    append_to_log(line);
  } else if (held_.size() < held_limit) {
    held_.push_back(std::move(line));
  }
}

void DesktopLog::append_to_log(const std::string& line) {
  // A line that fills the file exactly still fits: 1,048,500 + 76 bytes stays, 1,048,500 + 77
  // rotates first.
  if (open_->size + line.size() > size_limit) {
    // Taken out before the reset, which destroys the OpenFile that holds it.
    fs::path path = std::move(open_->path);
    open_.reset();
    (void)platform::rename_file(path, fs::path(path).replace_filename("desktop.1.log"));
    auto file = platform::open_for_append(path);
    if (!file) return;
    // Read from the file instead of assumed zero, because after a failed rename this is still the
    // old, full file.
    const std::uint64_t size = platform::file_length(file->get()).value_or(0);
    open_.emplace(OpenFile{std::move(*file), std::move(path), size});
  }
  if (platform::write_all(open_->file.get(), line)) open_->size += line.size();
}

DesktopLog& desktop_log() {
  // Never destroyed: threads may still log while the process exits.
  static DesktopLog* const instance = new DesktopLog;
  return *instance;
}

}  // namespace qorv
