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
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) return std::unexpected(SysError::last());
  if (size == 0) return {};
  int code;
  do {
    code = posix_fallocate(fd, 0, static_cast<off_t>(size));
  } while (code == EINTR);
  if (code != 0) return std::unexpected(SysError{code});
  return {};
}

WritableMapping::~WritableMapping() {
  if (data_) munmap(data_, length_);
}

WritableMapping::WritableMapping(WritableMapping&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), length_(std::exchange(other.length_, 0)) {}

WritableMapping& WritableMapping::operator=(WritableMapping&& other) noexcept {
  if (this != &other) {
    if (data_) munmap(data_, length_);
    data_ = std::exchange(other.data_, nullptr);
    length_ = std::exchange(other.length_, 0);
  }
  return *this;
}

std::expected<WritableMapping, SysError> map_for_writing(int fd, std::uint64_t length) {
  WritableMapping mapping;
  if (length == 0) return mapping;
  void* data = mmap(nullptr, static_cast<std::size_t>(length), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) return std::unexpected(SysError::last());
  mapping.data_ = static_cast<std::uint8_t*>(data);
  mapping.length_ = static_cast<std::size_t>(length);
  return mapping;
}

void prefault_for_writing(std::span<std::uint8_t> range) {
#ifdef MADV_POPULATE_WRITE
  if (range.empty()) return;
  // madvise wants a page-aligned start.
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  auto start = reinterpret_cast<std::uintptr_t>(range.data()) & ~(page - 1);
  auto end = reinterpret_cast<std::uintptr_t>(range.data() + range.size());
  madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#else
  (void)range;
#endif
}

}  // namespace qorv::platform
