#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// Byte strings as text: arguments, environment values and paths are bytes that are usually, but
// not necessarily, UTF-8.
namespace qorv {

bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8, with every ill-formed sequence replaced by U+FFFD (one replacement per
// maximal ill-formed subpart, as the Unicode standard recommends).
std::string lossy_utf8(std::string_view bytes);

// A path as it is shown in messages and logs: its bytes with ill-formed sequences replaced.
std::string display_text(const std::filesystem::path& path);

// The text without trailing white space (Unicode White_Space, including line feeds).
std::string_view trim_trailing_whitespace(std::string_view text);
// The text without white space at either end (Unicode White_Space).
std::string_view trim_whitespace(std::string_view text);

// The length of the longest start of `bytes` of at most `limit` bytes that ends between two
// UTF-8 sequences (ill-formed bytes count as sequences of their own).
std::size_t utf8_cut_length(std::string_view bytes, std::size_t limit);

// Where a line was cut: " … [{} more bytes dropped]" (" … [1 more byte dropped]" for one).
std::string dropped_bytes_mark(std::uint64_t dropped);

// The text cut after at most `limit` bytes and marked with the number of bytes left out;
// unchanged when it is no longer than that.
std::string cut_text(std::string_view text, std::size_t limit);

}  // namespace qorv
