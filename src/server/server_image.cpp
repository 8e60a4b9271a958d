/*
 * Decodes the image's table of frame lengths and derives the copy's file name from the start of
 * the digest, so a changed image normally gets a new name.
 */
#include "server/server_image.h"

namespace qorv {

std::vector<ServerFrame> read_frame_table(std::span<const std::uint8_t> table) {
  auto little_endian = [](const std::uint8_t* bytes) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
  };
  std::vector<ServerFrame> frames;
  // A 40-byte table yields entries at 0 and 16; at 32 the test 48 <= 40 fails.
  for (std::size_t at = 0; at + server_frame_entry_size <= table.size(); at += server_frame_entry_size)
    frames.push_back({little_endian(table.data() + at), little_endian(table.data() + at + 8)});
  return frames;
}

std::string server_copy_name(const EmbeddedServer& server) {
  // Linux executables carry no suffix.
  return "quorvane-server-" + std::string(server.digest.substr(0, 12));
}

}  // namespace qorv
