/*
 * Closes, creates, reads and writes descriptors. New ones leave here already owned by a UniqueFd,
 * while read_some and write_all only borrow the number they are given.
 */
#include "platform/unique_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace qorv::platform {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::expected<Pipe, SysError> make_pipe() {
  int fds[2];
  // pipe2 sets O_CLOEXEC as it creates the ends, so a program executed from another thread
  // meanwhile cannot inherit them.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(SysError::last());
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

std::expected<UniqueFd, SysError> open_null_device() {
  int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::unexpected(SysError::last());
  return UniqueFd(fd);
}

std::expected<std::size_t, SysError> read_some(int fd, std::span<char> buffer) {
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(SysError::last());
  }
}

std::expected<void, SysError> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(SysError::last());
    }
    // After a short write only the rest remains: 10 bytes with 4 written leave 6 for the next
    // call.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace qorv::platform
