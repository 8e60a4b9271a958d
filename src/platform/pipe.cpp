/*
 * Opens a pipe or the null device and gives each new descriptor to a UniqueFd.
 */
#include "platform/pipe.h"

#include <fcntl.h>
#include <unistd.h>

namespace qorv::platform {

std::expected<Pipe, SysError> make_pipe() {
  int fds[2];
  // pipe2 sets the flag while creating the pipe, leaving no moment in which another thread's fork
  // and exec could inherit the ends.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(SysError::last());
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

std::expected<UniqueFd, SysError> open_null_device() {
  int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::unexpected(SysError::last());
  return UniqueFd(fd);
}

}  // namespace qorv::platform
