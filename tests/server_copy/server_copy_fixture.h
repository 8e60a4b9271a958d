#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "server/server_copy.h"
#include "support/temp_dir.h"

namespace qorv::test {

// A modifiable copy of the embedded image (the test programs carry the demo server, cut into
// many small frames), for making damaged images.
struct ImageCopy {
  std::vector<std::uint8_t> image;
  std::vector<std::uint8_t> table;
  std::string digest;
  std::uint64_t size;

  ImageCopy()
      : image(embedded_server().image.begin(), embedded_server().image.end()),
        table(embedded_server().frame_table.begin(), embedded_server().frame_table.end()),
        digest(embedded_server().digest),
        size(embedded_server().size) {}

  EmbeddedServer server() const { return {image, table, digest, size}; }

  std::vector<ServerFrame> frames() const { return read_frame_table(table); }
  // Where frame `index` begins in the image.
  std::size_t frame_offset(std::size_t index) const {
    std::size_t at = 0;
    for (std::size_t i = 0; i < index; ++i) at += frames()[i].compressed;
    return at;
  }
  void set_frame(std::size_t index, ServerFrame frame) {
    for (int b = 0; b < 8; ++b) {
      table[index * 16 + b] = static_cast<std::uint8_t>(frame.compressed >> (8 * b));
      table[index * 16 + 8 + b] = static_cast<std::uint8_t>(frame.unpacked >> (8 * b));
    }
  }
};

// The names of the entries of a folder, sorted.
std::vector<std::string> folder_names(const std::filesystem::path& folder);

}  // namespace qorv::test
