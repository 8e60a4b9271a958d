#include "platform/executable.h"

#include <string>

#include <unistd.h>

namespace qorv::platform {

std::expected<std::filesystem::path, SysError> own_executable_path() {
  std::string buffer(256, '\0');
  for (;;) {
    ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return std::unexpected(SysError::last());
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      return std::filesystem::path(buffer);
    }
    // The link may have been cut short; read again with room to spare.
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace qorv::platform
