#include "platform/update_files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <vector>

namespace qorv::platform {

namespace {

constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

void fill_random(std::uint8_t* out, std::size_t size) {
  while (size > 0) {
    const ssize_t got = ::getrandom(out, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // getrandom cannot fail on a supported kernel once the pool is ready; do not go on with
      // predictable names.
      std::abort();
    }
    out += got;
    size -= static_cast<std::size_t>(got);
  }
}

}  // namespace

std::string random_alphanumeric(std::size_t count) {
  std::string text;
  text.reserve(count);
  while (text.size() < count) {
    std::array<std::uint8_t, 32> bytes;
    fill_random(bytes.data(), bytes.size());
    for (const std::uint8_t byte : bytes) {
      // 248 = 4 * 62: dropping the rest keeps every character equally likely.
      if (byte < 248 && text.size() < count) text.push_back(alphabet[byte % alphabet.size()]);
    }
  }
  return text;
}

std::expected<NewFile, SysError> create_temp_file(const std::filesystem::path& folder) {
  for (int attempt = 0;; ++attempt) {
    std::filesystem::path path = folder / (".tmp" + random_alphanumeric(6));
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return NewFile{UniqueFd(fd), std::move(path)};
    if (errno != EEXIST || attempt >= 65535) return std::unexpected(SysError::last());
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

std::expected<void, SysError> copy_file_over(int from, int to) {
  struct stat info {};
  if (::fstat(from, &info) != 0) return std::unexpected(SysError::last());
  if (::ftruncate(to, 0) != 0 || ::lseek(from, 0, SEEK_SET) < 0 || ::lseek(to, 0, SEEK_SET) < 0)
    return std::unexpected(SysError::last());
  bool fallback = false;
  for (;;) {
    if (!fallback) {
      const ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
      if (copied > 0) continue;
      if (copied == 0) break;
      if (errno == EINTR) continue;
      // Not every file system pair supports it; plain reads and writes always work.
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return std::unexpected(SysError::last());
      fallback = true;
    }
    std::vector<char> buffer(1 << 16);
    for (;;) {
      const ssize_t got = ::read(from, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return std::unexpected(SysError::last());
      if (got == 0) break;
      for (ssize_t done = 0; done < got;) {
        const ssize_t put = ::write(to, buffer.data() + done, static_cast<std::size_t>(got - done));
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return std::unexpected(SysError::last());
        done += put;
      }
    }
    break;
  }
  if (::fchmod(to, info.st_mode & 07777) != 0) return std::unexpected(SysError::last());
  return {};
}

std::expected<void, SysError> sync_file(int fd) {
  if (::fsync(fd) != 0) return std::unexpected(SysError::last());
  return {};
}

std::expected<void, SysError> sync_folder(const std::filesystem::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(SysError::last());
  return sync_file(fd.get());
}

std::expected<void, SysError> create_folder(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0755) != 0) return std::unexpected(SysError::last());
  return {};
}

std::expected<unsigned, SysError> file_mode(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(SysError::last());
  return static_cast<unsigned>(info.st_mode & 07777);
}

}  // namespace qorv::platform
