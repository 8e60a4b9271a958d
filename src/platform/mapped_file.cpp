/*
 * Creates executable files, reserves their space and maps files for reading. A mapping owns its
 * region: moving it hands over pointer and length and leaves the source empty, so a region is
 * unmapped by one owner only.
 */
#include "platform/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace qorv::platform {

std::expected<UniqueFd, SysError> create_new_executable(const std::filesystem::path& path) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
  if (fd < 0) return std::unexpected(SysError::last());
  return UniqueFd(fd);
}

std::expected<void, SysError> reserve_file(int fd, std::uint64_t size) {
  // posix_fallocate never shortens a file, so ftruncate sets the exact length first, cutting a
  // longer one.
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) return std::unexpected(SysError::last());
  // posix_fallocate rejects a length of 0.
  if (size == 0) return {};
  int code;
  do {
    // The error comes back as the result, not in errno.
    code = posix_fallocate(fd, 0, static_cast<off_t>(size));
  } while (code == EINTR);
  if (code != 0) return std::unexpected(SysError{code});
  return {};
}

ReadOnlyMapping::~ReadOnlyMapping() {
  if (data_) munmap(const_cast<std::uint8_t*>(data_), length_);
}

ReadOnlyMapping::ReadOnlyMapping(ReadOnlyMapping&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), length_(std::exchange(other.length_, 0)) {}

ReadOnlyMapping& ReadOnlyMapping::operator=(ReadOnlyMapping&& other) noexcept {
  if (this != &other) {
    // The old region has to go before its address is overwritten, or it would stay mapped.
    if (data_) munmap(const_cast<std::uint8_t*>(data_), length_);
    data_ = std::exchange(other.data_, nullptr);
    length_ = std::exchange(other.length_, 0);
  }
  return *this;
}

std::expected<ReadOnlyMapping, SysError> map_for_reading(int fd, std::uint64_t length) {
  ReadOnlyMapping mapping;
  if (length == 0) return mapping;
  void* data = mmap(nullptr, static_cast<std::size_t>(length), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  // mmap signals failure with MAP_FAILED, not null; the still empty mapping then has nothing to
  // unmap.
  if (data == MAP_FAILED) return std::unexpected(SysError::last());
  mapping.data_ = static_cast<const std::uint8_t*>(data);
  mapping.length_ = static_cast<std::size_t>(length);
  return mapping;
}

}  // namespace qorv::platform
