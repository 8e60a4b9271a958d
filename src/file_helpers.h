#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "platform/sys_error.h"

namespace qorv {

// 32 bytes as 64 lower-case hexadecimal characters.
std::string hex_digest(const std::array<std::uint8_t, 32>& digest);

// SHA-256 of everything from the descriptor's current position to its end, read in 64 KiB
// blocks; the descriptor is neither opened, moved back nor closed here.
std::expected<std::string, platform::SysError> sha256_file(int fd);

// Renames `from` over `to`, retrying up to five times after 50, 100, 150, 200 and 250 ms;
// the error is the last attempt's.
std::expected<void, platform::SysError> rename_with_retries(const std::filesystem::path& from,
                                                            const std::filesystem::path& to);

}  // namespace qorv
