/*
 * Builds a zip archive in memory as one string. stored_zip goes over the entries once, appending
 * each header, name and content to the output while it collects the matching directory records in
 * a second string; these follow the last entry, and a closing record says where they start. The
 * fixed date and time make the same entries in the same order give the same bytes.
 */
#include "zip_writer.h"

#include <array>
#include <cstdint>

namespace qorv::demo {
namespace {

std::uint32_t crc32(std::string_view data) {
  // The table is computed on the first call and shared by later ones; C++ makes this
  // initialisation happen once even with several threads.
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char byte : data) c = table[(c ^ byte) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void put16(std::string& out, std::uint16_t v) {
  // The low byte goes first whatever the machine's own byte order, as zip requires: 0x0403 is
  // written as 03 04.
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}

constexpr std::uint16_t dos_time = 0;                                 // 00:00:00
// The year since 1980 starts at bit 9, the month at bit 5 and the day at bit 0: 46, 1 and 1 give
// 0x5C21.
constexpr std::uint16_t dos_date = (2026 - 1980) << 9 | 1 << 5 | 1;  // 2026-01-01

}  // namespace

std::string stored_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out, directory;
  for (const auto& [name, data] : entries) {
    // Taken before the header is appended, because the directory must point at the header and not
    // at the data. After a first entry with a 5-byte name and 10 bytes of data, the second starts
    // at 30 + 5 + 10 = 45.
    const auto offset = static_cast<std::uint32_t>(out.size());
    const auto crc = crc32(data);
    const auto size = static_cast<std::uint32_t>(data.size());
    const auto name_length = static_cast<std::uint16_t>(name.size());

    put32(out, 0x04034b50);  // local file header
    put16(out, 20);          // version needed: 2.0
    put16(out, 0);           // flags
    put16(out, 0);           // method: stored
    put16(out, dos_time);
    put16(out, dos_date);
    put32(out, crc);
    // Compressed and uncompressed size, equal because the data is stored as it is.
    put32(out, size);
    put32(out, size);
    put16(out, name_length);
    put16(out, 0);  // extra field length
    out += name;
    out += data;

    put32(directory, 0x02014b50);  // central directory header
    put16(directory, 20);          // made by: 2.0
    put16(directory, 20);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, dos_time);
    put16(directory, dos_date);
    put32(directory, crc);
    put32(directory, size);
    put32(directory, size);
    put16(directory, name_length);
    put16(directory, 0);  // extra
    put16(directory, 0);  // comment
    put16(directory, 0);  // disk number
    put16(directory, 0);  // internal attributes
    put32(directory, 0);  // external attributes
    put32(directory, offset);
    directory += name;
  }
  // Must be read before the directory is appended, while the output's length is still the
  // directory's start.
  const auto directory_offset = static_cast<std::uint32_t>(out.size());
  out += directory;
  put32(out, 0x06054b50);  // end of central directory
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint16_t>(entries.size()));
  put16(out, static_cast<std::uint16_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(directory.size()));
  put32(out, directory_offset);
  put16(out, 0);  // comment length
  return out;
}

}  // namespace qorv::demo
