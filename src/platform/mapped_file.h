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

// Sets the file's length to `size` with its blocks reserved (posix_fallocate): a full disk fails
// here, before any work is done, and the writes that fill the file find their blocks in place.
std::expected<void, SysError> reserve_file(int fd, std::uint64_t size);

// A private, read-only mapping of a file, unmapped on destruction. Move-only. Reading a page
// that the file no longer has (it was cut short meanwhile) is a fault that ends the process, so
// map only files that cannot shrink while mapped, such as a running executable (Linux refuses to
// write to one: ETXTBSY).
class ReadOnlyMapping {
 public:
  ReadOnlyMapping() = default;
  ~ReadOnlyMapping();
  ReadOnlyMapping(ReadOnlyMapping&& other) noexcept;
  ReadOnlyMapping& operator=(ReadOnlyMapping&& other) noexcept;
  ReadOnlyMapping(const ReadOnlyMapping&) = delete;
  ReadOnlyMapping& operator=(const ReadOnlyMapping&) = delete;

  std::span<const std::uint8_t> bytes() const { return {data_, length_}; }

 private:
  friend std::expected<ReadOnlyMapping, SysError> map_for_reading(int fd, std::uint64_t length);
  const std::uint8_t* data_ = nullptr;
  std::size_t length_ = 0;
};

// Maps the first `length` bytes of the file with every page mapped at once (the file's pages in
// the page cache are shared, not copied); a length of 0 gives an empty mapping. The descriptor
// may be closed afterwards.
std::expected<ReadOnlyMapping, SysError> map_for_reading(int fd, std::uint64_t length);

}  // namespace qorv::platform
