#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qorv {

// One entry of the frame table: 16 bytes, two little-endian 64-bit lengths.
struct ServerFrame {
  std::uint64_t compressed;  // length of the frame in `image`
  std::uint64_t unpacked;    // length of the frame's content in the copy
};

inline constexpr std::size_t server_frame_entry_size = 16;

// The embedded server image: independent zstd frames (each with its content size and a content
// checksum), back to back, with the table of their lengths, the SHA-256 of the unpacked file
// (64 lower-case hexadecimal characters) and its length. Made at build time by tools/pack-server.
struct EmbeddedServer {
  std::span<const std::uint8_t> image;
  std::span<const std::uint8_t> frame_table;  // server_frame_entry_size bytes per frame, no header
  std::string_view digest;
  std::uint64_t size = 0;
};

// The image this program carries. Defined by the image library the program is linked with
// (cmake/server_image.cmake); test programs link a small image of the demo server instead.
const EmbeddedServer& embedded_server();

// The table's entries in order; a trailing partial entry is ignored.
std::vector<ServerFrame> read_frame_table(std::span<const std::uint8_t> table);

// "quorvane-server-" followed by the first 12 characters of the digest.
std::string server_copy_name(const EmbeddedServer& server);

}  // namespace qorv
