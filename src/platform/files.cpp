/*
 * Opens, reads, writes, measures, renames and removes files through thin system call wrappers that
 * report failure as a SysError. Callers keep ownership of the descriptors they pass in; only
 * open_for_append hands out a new one, owned by the returned UniqueFd. Interrupted opens, reads
 * and writes are repeated, and both write loops go on until their whole input has been taken.
 */
#include "platform/files.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qorv::platform {

namespace {

std::expected<UniqueFd, SysError> open_path(const std::filesystem::path& file, int flags, mode_t mode) {
  int fd;
  do {
    // The mode counts only when flags include O_CREAT, and the umask still clears bits from it.
    fd = ::open(file.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(SysError::last());
  return UniqueFd(fd);
}

}  // namespace

std::expected<UniqueFd, SysError> open_for_append(const std::filesystem::path& file) {
  return open_path(file, O_WRONLY | O_APPEND | O_CREAT, 0644);
}

// An error can come after part of the bytes has been written; the caller is not told how many.
std::expected<void, SysError> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(SysError::last());
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<void, SysError> write_all_at(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(SysError::last());
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
    // Data and offset advance together: 10 bytes at offset 100 with 4 written leave 6 bytes for
    // offset 104.
    offset += static_cast<std::uint64_t>(written);
  }
  return {};
}

std::expected<std::size_t, SysError> read_some(int fd, std::span<std::uint8_t> buffer) {
  for (;;) {
    ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(SysError::last());
  }
}

std::expected<std::uint64_t, SysError> file_length(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(SysError::last());
  return static_cast<std::uint64_t>(info.st_size);
}

std::expected<void, SysError> rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(SysError::last());
  return {};
}

std::expected<void, SysError> remove_file(const std::filesystem::path& file) {
  // Only the name goes; descriptors already open on the file stay usable.
  if (::unlink(file.c_str()) != 0) return std::unexpected(SysError::last());
  return {};
}

}  // namespace qorv::platform
