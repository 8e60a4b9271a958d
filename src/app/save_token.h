#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace qorv {

// Fills the buffer with random bytes from the system; false when the system could not.
using RandomSource = std::function<bool(std::span<std::byte>)>;

// The token that the server requires on requests that write files for the user: 32 random bytes
// as 64 lower-case hexadecimal characters, made once per run and never stored. None (after the
// log line "no random token for saving files: exports cannot be saved") when the source fails.
std::optional<std::string> make_save_token(const RandomSource& random);

}  // namespace qorv
