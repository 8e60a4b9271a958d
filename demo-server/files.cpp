/*
 * Reads and writes whole files and carries over the contents of an earlier data folder. A write
 * goes to a temporary file that is renamed over the target at the end, so readers see either the
 * old content or the complete new one.
 */
#include "files.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include <fmt/format.h>

namespace qorv::demo {
namespace {

std::string errno_text(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

// Staying in the target's folder keeps the rename on one file system. Process number and counter
// keep names apart: "part.stl" may become ".part.stl.4100-0.tmp".
std::filesystem::path temporary_beside(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  auto name = fmt::format(".{}.{}-{}.tmp", target.filename().string(), getpid(), counter++);
  return target.parent_path() / name;
}

constexpr const char* migrated_marker = ".migrated-from";

}  // namespace

std::string write_whole_file(const std::filesystem::path& target, std::string_view bytes) {
  auto temporary = temporary_beside(target);
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return errno_text(errno);
  // The error code is passed in by value because close and unlink may change errno.
  auto fail = [&](int code) {
    close(fd);
    unlink(temporary.c_str());
    return errno_text(code);
  };
  // write may take only part of the data, so the loop goes on from done.
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    done += static_cast<std::size_t>(n);
  }
  // Must come before the rename, so that the new name does not point at data still waiting to be
  // written.
  if (fsync(fd) != 0) return fail(errno);
  if (rename(temporary.c_str(), target.c_str()) != 0) return fail(errno);
  close(fd);
  return {};
}

void copy_earlier_data(const std::filesystem::path& from, const std::filesystem::path& to,
                       const std::function<void()>& before_entry) {
  std::error_code ec;
  if (std::filesystem::exists(to / migrated_marker, ec) || !std::filesystem::is_directory(from, ec)) return;
  for (const auto& entry : std::filesystem::directory_iterator(from, ec)) {
    auto destination = to / entry.path().filename();
    // Entries already in the new folder win and are not announced through before_entry.
    if (std::filesystem::exists(destination, ec)) continue;
    before_entry();
    std::filesystem::copy(entry.path(), destination, std::filesystem::copy_options::recursive, ec);
    // Returning here leaves the marker unwritten, so a later call does not take the copy for
    // finished.
    if (ec) return;
  }
  write_whole_file(to / migrated_marker, from.string() + "\n");
}

// An empty file gives an empty string; nullopt means that it could not be opened.
std::optional<std::string> read_whole_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace qorv::demo
