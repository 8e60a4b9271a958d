#include "platform/sys_error.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace qorv::platform {

SysError SysError::last() { return SysError{errno}; }

std::string SysError::text() const {
  char buffer[256];
  // GNU strerror_r returns the message, which may or may not be the buffer.
  const char* message = strerror_r(code, buffer, sizeof buffer);
  return fmt::format("{} (os error {})", message, code);
}

}  // namespace qorv::platform
