/*
 * Wraps Linux file calls so that a failure comes back as a SysError instead of a bare errno, and
 * opened files come back owned by a UniqueFd. The creating calls let the kernel refuse a name that
 * exists, which create_temp_file uses to move on to another random name. copy_file_over tries the
 * in-kernel copy first, falls back to copy_by_reads from the offsets reached, and sets the mode
 * last.
 */
#include "platform/update_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/random.h"

namespace qorv::platform {

namespace {

constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Copies from the current offset of `from` up to its end, and seeks neither descriptor, so it can
// finish a copy begun by other means.
std::expected<void, SysError> copy_by_reads(int from, int to) {
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(SysError::last());
    if (got == 0) return {};
    // A write may take fewer bytes than offered: with 65536 read and 4096 written, the next round
    // offers the remaining 61440 from offset 4096.
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(to, buffer.data() + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return std::unexpected(SysError::last());
      done += put;
    }
  }
}

}  // namespace

std::expected<std::string, SysError> random_alphanumeric(std::size_t count) {
  std::string text;
  text.reserve(count);
  // Bytes of 248 and above are dropped, so a batch of 32 may yield fewer characters and the loop
  // draws again. A kept byte 61 gives '9' and 62 wraps around to 'A'.
  while (text.size() < count) {
    std::array<std::uint8_t, 32> bytes;
    if (auto filled = random_bytes(bytes); !filled) return std::unexpected(filled.error());
    for (const std::uint8_t byte : bytes) {
      // 248 = 4 * 62: dropping the rest keeps every character equally likely.
      if (byte < 248 && text.size() < count) text.push_back(alphabet[byte % alphabet.size()]);
    }
  }
  return text;
}

std::expected<TempFile, SysError> create_temp_file(const std::filesystem::path& folder) {
  for (int attempt = 0;; ++attempt) {
    auto name = random_alphanumeric(6);
    if (!name) return std::unexpected(name.error());
    std::filesystem::path path = folder / (".tmp" + *name);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return TempFile{UniqueFd(fd), std::move(path)};
    // A taken name or an interrupted open leads to a fresh name; another error ends the search at
    // once.
    if (errno != EEXIST && errno != EINTR) return std::unexpected(SysError::last());
    if (attempt >= 65535) return std::unexpected(SysError::last());
  }
}

std::expected<UniqueFd, SysError> create_new_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd) return std::unexpected(SysError::last());
  return fd;
}

std::expected<UniqueFd, SysError> open_for_reading(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(SysError::last());
  return fd;
}

std::expected<void, SysError> create_folder(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0755) != 0) return std::unexpected(SysError::last());
  return {};
}

std::expected<void, SysError> copy_file_over(int from, int to) {
  struct stat info {};
  if (::fstat(from, &info) != 0) return std::unexpected(SysError::last());
  // Truncating does not move a file offset, so both are set back to 0 as well.
  if (::ftruncate(to, 0) != 0 || ::lseek(from, 0, SEEK_SET) < 0 || ::lseek(to, 0, SEEK_SET) < 0)
    return std::unexpected(SysError::last());
  for (;;) {
    // Null offsets make the call use and advance the descriptors' own offsets. One call copies at
    // most 1 GiB and possibly less, so the loop runs until it returns 0.
    const ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
    if (copied > 0) continue;
    if (copied == 0) break;
    if (errno == EINTR) continue;
    // Not every pair of file systems supports it; plain reads and writes always work, going on
    // from where the copy stopped.
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
      return std::unexpected(SysError::last());
    if (auto copied_rest = copy_by_reads(from, to); !copied_rest) return copied_rest;
    break;
  }
  // Set after the content, because writing to a file can clear its set-user-ID and set-group-ID
  // bits. The mask drops the file type: 0100755 becomes 0755.
  return set_file_mode(to, info.st_mode & 07777);
}

std::expected<void, SysError> set_file_mode(int fd, unsigned mode) {
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return std::unexpected(SysError::last());
  return {};
}

std::expected<unsigned, SysError> file_mode(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(SysError::last());
  return static_cast<unsigned>(info.st_mode & 07777);
}

// A length of 0 means up to the end of the file.
void start_writeback(int fd) { (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

std::expected<void, SysError> sync_file(int fd) {
  if (::fsync(fd) != 0) return std::unexpected(SysError::last());
  return {};
}

std::expected<void, SysError> sync_folder(const std::filesystem::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(SysError::last());
  return sync_file(fd.get());
}

}  // namespace qorv::platform
