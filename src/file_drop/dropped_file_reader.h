#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qorv {

// How a dropped file was read into the room made for the size it had when it was opened.
struct DroppedFileRead {
  // None: the room holds the whole file. Otherwise the file changed its size while it was read
  // (within its limit), and this is all of it.
  std::optional<std::vector<std::uint8_t>> other_size;
};

// Where the reader puts a dropped file's bytes: `make_room(size)` is asked once, after the checks,
// for room of the size the open file has; `filled(count)` is told each time the first `count`
// bytes of the room are written.
struct DropDestination {
  std::function<std::span<std::uint8_t>(std::size_t size)> make_room;
  std::function<void(std::size_t count)> filled;
};

// Reads a dropped or handed-over file, or gives the message for the page: a kind of file the page
// does not take there, a folder, link or other non-regular file, a file larger than its limit
// (also one that grew past it while it was read), or the system's error. Reads at most the limit
// plus one byte. Blocks: for the command's own thread, never under the drops lock.
std::expected<DroppedFileRead, std::string> read_dropped_file_into(const std::filesystem::path& file, bool catalog,
                                                                   const DropDestination& destination);

// The same into memory of its own: the file's bytes, or the message.
std::expected<std::vector<std::uint8_t>, std::string> read_dropped_bytes(const std::filesystem::path& file,
                                                                         bool catalog);

}  // namespace qorv
