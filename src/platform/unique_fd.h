#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string_view>
#include <utility>

#include "platform/sys_error.h"

namespace qorv::platform {

// An owned file descriptor, closed on destruction. Move-only; -1 means "none".
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives up ownership without closing.
  int release() { return std::exchange(fd_, -1); }
  // Closes the current descriptor (a close error is ignored) and takes `fd`.
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Both ends of a new pipe, each O_CLOEXEC.
struct Pipe {
  UniqueFd read;
  UniqueFd write;
};
std::expected<Pipe, SysError> make_pipe();

// "/dev/null" opened for reading and writing, O_CLOEXEC.
std::expected<UniqueFd, SysError> open_null_device();

// One read(2) of at most `buffer.size()` bytes, repeated while interrupted (EINTR). Zero bytes
// means the end of the input.
std::expected<std::size_t, SysError> read_some(int fd, std::span<char> buffer);

// Writes all of `data`, repeating short and interrupted writes.
std::expected<void, SysError> write_all(int fd, std::string_view data);

}  // namespace qorv::platform
