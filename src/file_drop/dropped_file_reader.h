#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace qorv {

// The bytes of a dropped or handed-over file, or the message for the page: a kind of file the
// page does not take there, a folder, link or other non-regular file, a file larger than its
// limit (also one that grew past it while it was read), or the system's error. Reads at most the
// limit plus one byte. Blocks: for the command's own thread, never under the drops lock.
std::expected<std::vector<std::uint8_t>, std::string> read_dropped_bytes(const std::filesystem::path& file,
                                                                         bool catalog);

}  // namespace qorv
