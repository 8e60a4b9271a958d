#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace qorv {

// Strict Ed25519 (RFC 8032) check of a detached signature over the exact bytes: refuses an S of
// the group order or more, small-order R or key, non-canonical encodings, and any signature that
// is not 64 bytes.
bool verify_manifest_signature(const std::array<std::uint8_t, 32>& public_key, std::string_view signature,
                               std::string_view manifest);

}  // namespace qorv
