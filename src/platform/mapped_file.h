#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

#include "platform/sys_error.h"
#include "platform/unique_fd.h"

namespace qorv::platform {

// Creates `path`, which must not exist, as an executable file (mode 0755 before the umask),
// open for reading and writing.
std::expected<UniqueFd, SysError> create_new_executable(const std::filesystem::path& path);

// Sets the file's length to `size` with its blocks reserved (posix_fallocate), so that writing
// through a mapping later cannot run out of disk space.
std::expected<void, SysError> reserve_file(int fd, std::uint64_t size);

// A shared, writable mapping of a whole file; unmapped on destruction. Move-only.
class WritableMapping {
 public:
  WritableMapping() = default;
  ~WritableMapping();
  WritableMapping(WritableMapping&& other) noexcept;
  WritableMapping& operator=(WritableMapping&& other) noexcept;
  WritableMapping(const WritableMapping&) = delete;
  WritableMapping& operator=(const WritableMapping&) = delete;

  std::span<std::uint8_t> bytes() const { return {data_, length_}; }

 private:
  friend std::expected<WritableMapping, SysError> map_for_writing(int fd, std::uint64_t length);
  std::uint8_t* data_ = nullptr;
  std::size_t length_ = 0;
};

// Maps the first `length` bytes of the file (a length of 0 gives an empty mapping).
std::expected<WritableMapping, SysError> map_for_writing(int fd, std::uint64_t length);

// Faults the pages of a range of a writable mapping in ahead of writing, so the writer does not
// stop at each page; a hint, failures are ignored.
void prefault_for_writing(std::span<std::uint8_t> range);

}  // namespace qorv::platform
