/*
 * Turns 32 bytes from the given source into hexadecimal text; a source that reports failure yields
 * no token, whatever it wrote to the buffer.
 */
#include "app/save_token.h"

#include <array>
#include <cstdint>

#include "desktop_log.h"
#include "file_helpers.h"

namespace qorv {

std::optional<std::string> make_save_token(const RandomSource& random) {
  std::array<std::uint8_t, 32> bytes{};
  if (!random(std::as_writable_bytes(std::span(bytes)))) {
    log("no random token for saving files: exports cannot be saved");
    return std::nullopt;
  }
  return hex_digest(bytes);
}

}  // namespace qorv
