#include "file_drop/dropped_file_reader.h"

#include <algorithm>

#include "file_drop/drop_rules.h"
#include "platform/file_metadata.h"
#include "platform/files.h"

namespace qorv {

namespace {

// Reads are at most this large, so that the first bytes can go out while the rest is read.
constexpr std::size_t read_step = 4 * 1024 * 1024;

}  // namespace

std::expected<DroppedFileRead, std::string> read_dropped_file_into(const std::filesystem::path& file, bool catalog,
                                                                   const DropDestination& destination) {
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
  if (opened->size > *limit) return std::unexpected(size_limit_message(*limit));

  const std::span<std::uint8_t> room = destination.make_room(static_cast<std::size_t>(opened->size));
  std::size_t filled = 0;
  while (filled < room.size()) {
    auto got = platform::read_some(fd->get(), room.subspan(filled, std::min(read_step, room.size() - filled)));
    if (!got) return std::unexpected(got.error().text());
    if (*got == 0) break;  // the file shrank since it was opened
    filled += *got;
    destination.filled(filled);
  }
  if (filled < room.size()) return DroppedFileRead{std::vector<std::uint8_t>(room.begin(), room.begin() + filled)};

  // Whether the file ends where its size said: it may have grown, but is never read beyond the
  // limit plus one byte.
  std::uint8_t probe[64 * 1024];
  auto got = platform::read_some(fd->get(), probe);
  if (!got) return std::unexpected(got.error().text());
  if (*got == 0) return DroppedFileRead{};
  const std::uint64_t most = *limit + 1;
  std::vector<std::uint8_t> grown(room.begin(), room.end());
  grown.insert(grown.end(), probe, probe + std::min<std::uint64_t>(*got, most - grown.size()));
  while (grown.size() < most) {
    const std::size_t at = grown.size();
    grown.resize(std::min<std::uint64_t>(most, at + read_step));
    auto more = platform::read_some(fd->get(), std::span(grown).subspan(at));
    if (!more) return std::unexpected(more.error().text());
    grown.resize(at + *more);
    if (*more == 0) break;
  }
  if (grown.size() > *limit) return std::unexpected(size_limit_message(*limit));
  return DroppedFileRead{std::move(grown)};
}

std::expected<std::vector<std::uint8_t>, std::string> read_dropped_bytes(const std::filesystem::path& file,
                                                                         bool catalog) {
  std::vector<std::uint8_t> bytes;
  const DropDestination into_memory{
      [&](std::size_t size) {
        bytes.resize(size);
        return std::span<std::uint8_t>(bytes);
      },
      [](std::size_t) {}};
  std::expected<DroppedFileRead, std::string> read = read_dropped_file_into(file, catalog, into_memory);
  if (!read) return std::unexpected(read.error());
  if (read->other_size) return std::move(*read->other_size);
  return bytes;
}

}  // namespace qorv
