#pragma once

#include <string>
#include <string_view>

namespace qorv {

// SHA-256 of bytes in memory as 64 lower-case hexadecimal digits.
std::string sha256_of_bytes(std::string_view bytes);

}  // namespace qorv
