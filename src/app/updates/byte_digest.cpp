/*
 * Hashes the whole buffer in one call, so an empty view yields the digest of zero bytes.
 */
#include "app/updates/byte_digest.h"

#include <openssl/sha.h>

#include <array>
#include <cstdint>

#include "file_helpers.h"

namespace qorv {

std::string sha256_of_bytes(std::string_view bytes) {
  std::array<std::uint8_t, 32> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  return hex_digest(digest);
}

}  // namespace qorv
