#include "file_drop/dropped_file_reader.h"

#include <algorithm>
#include <span>

#include "file_drop/drop_rules.h"
#include "platform/file_metadata.h"
#include "platform/files.h"

namespace qorv {

std::expected<std::vector<std::uint8_t>, std::string> read_dropped_bytes(const std::filesystem::path& file,
                                                                         bool catalog) {
  const std::optional<std::uint64_t> limit = dropped_file_limit(file, catalog);
  if (!limit) return std::unexpected(std::string(unsupported_drop_text));

  auto metadata = platform::metadata_no_follow(file);
  if (!metadata) return std::unexpected(metadata.error().text());
  // On Linux anything but a regular file (a folder, a link, a FIFO, a device) is refused: a FIFO
  // would wait for a writer and a device could be endless.
  if (metadata->kind != platform::FileKind::regular) return std::unexpected(std::string(drop_regular_file_text));
  if (metadata->size > *limit) return std::unexpected(size_limit_message(*limit));

  // Opened without following a link, and checked again, so that a path swapped for a link or a
  // FIFO after the check above is still refused.
  auto fd = platform::open_no_follow_for_reading(file);
  if (!fd) return std::unexpected(fd.error().text());
  auto opened = platform::metadata_of(fd->get());
  if (!opened) return std::unexpected(opened.error().text());
  if (opened->kind != platform::FileKind::regular) return std::unexpected(std::string(drop_regular_file_text));

  // Room for the size seen plus one byte, so that the end of the file shows with the last read;
  // more only if the file grew, never beyond the limit plus one byte.
  const std::uint64_t most = *limit + 1;
  std::vector<std::uint8_t> bytes(std::min(opened->size + 1, most));
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      if (bytes.size() >= most) break;
      bytes.resize(std::min<std::uint64_t>(std::uint64_t(bytes.size()) * 2, most));
    }
    auto got = platform::read_some(fd->get(), std::span(bytes).subspan(filled));
    if (!got) return std::unexpected(got.error().text());
    if (*got == 0) break;
    filled += *got;
  }
  if (filled > *limit) return std::unexpected(size_limit_message(*limit));
  bytes.resize(filled);
  return bytes;
}

}  // namespace qorv
