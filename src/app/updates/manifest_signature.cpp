#include "app/updates/manifest_signature.h"

#include <sodium.h>

namespace qorv {

bool verify_manifest_signature(const std::array<std::uint8_t, 32>& public_key, std::string_view signature,
                               std::string_view manifest) {
  if (signature.size() != crypto_sign_BYTES) return false;
  if (sodium_init() < 0) return false;
  // libsodium's verification is the strict form: canonical S below L, R and A not of small
  // order, A canonical, and [S]B - [k]A compared with R byte for byte.
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                     reinterpret_cast<const unsigned char*>(manifest.data()), manifest.size(),
                                     public_key.data()) == 0;
}

}  // namespace qorv
