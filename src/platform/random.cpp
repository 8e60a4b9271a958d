/*
 * Fills a caller's buffer by repeating getrandom until no byte is missing.
 */
#include "platform/random.h"

#include <cerrno>

#include <sys/random.h>

namespace qorv::platform {

std::expected<void, SysError> random_bytes(std::span<std::uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    // With 300 bytes wanted and 256 delivered, the next call asks for 44 at offset 256.
    ssize_t got = ::getrandom(buffer.data() + done, buffer.size() - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(SysError::last());
    }
    done += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace qorv::platform
