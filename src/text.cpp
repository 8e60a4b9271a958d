/*
 * Reads byte strings as UTF-8 one sequence at a time, and on that basis checks, repairs and cuts
 * them. One decoder returns either the length of a well-formed sequence or the negated length of
 * an ill-formed piece; validation, replacement and cutting all step by that number, so they agree
 * on where sequences start and end. Trimming does not decode: it compares the ends of the text
 * with a fixed table of encoded characters. Nothing here keeps state, and the trimmed results are
 * views into the caller's bytes, which must outlive them.
 */
#include "text.h"

#include <array>
#include <cstdint>

namespace qorv {

namespace {

// The length of the well-formed UTF-8 sequence at the start of `bytes`, or, as a negative
// number, the length of the maximal ill-formed subpart to replace there.
int sequence_at(std::string_view bytes) {
  // The cast keeps bytes from 0x80 up positive where char is signed; the range checks below depend
  // on it. Byte 0 is read unconditionally, so callers pass non-empty input.
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  std::uint8_t lead = byte(0);
  if (lead < 0x80) return 1;
  int length;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // After E0 a smaller second byte would be an overlong form; after ED a larger one would encode
    // a surrogate. ED A0 80 therefore gives -1 and ends up as three replacements.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    // F4 followed by 90 or more would lie above U+10FFFF.
    if (lead == 0xF4) high = 0x8F;
  } else {
    return -1;
  }
  for (int i = 1; i < length; ++i) {
    // Input that ends early counts as one piece: E2 82 at the end gives -2.
    if (static_cast<std::size_t>(i) >= bytes.size()) return -i;
    std::uint8_t next = byte(static_cast<std::size_t>(i));
    std::uint8_t min = i == 1 ? low : 0x80;
    std::uint8_t max = i == 1 ? high : 0xBF;
    // The offending byte is not consumed: E2 41 gives -1, and 41 is then read as a letter.
    if (next < min || next > max) return -i;
  }
  return length;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    int length = sequence_at(bytes);
    if (length < 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(length));
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  // Only a starting size: a replacement takes three bytes, so a lone bad byte makes the result
  // longer than the input.
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    int length = sequence_at(bytes);
    if (length > 0) {
      out.append(bytes.substr(0, static_cast<std::size_t>(length)));
      bytes.remove_prefix(static_cast<std::size_t>(length));
    } else {
      out.append("\xEF\xBF\xBD");
      bytes.remove_prefix(static_cast<std::size_t>(-length));
    }
  }
  return out;
}

std::string display_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

namespace {

// UTF-8 forms of the White_Space characters above U+007F.
constexpr std::array<std::string_view, 19> wide_whitespace = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
    "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

bool is_ascii_whitespace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The length in bytes of the white-space character that ends (or starts) `text`; 0 for none.
std::size_t whitespace_at(std::string_view text, bool at_end) {
  if (text.empty()) return 0;
  if (is_ascii_whitespace(at_end ? text.back() : text.front())) return 1;
  for (std::string_view form : wide_whitespace) {
    // Each form begins with a lead byte, so a match at the end cannot be the tail of another
    // well-formed character.
    if (at_end ? text.ends_with(form) : text.starts_with(form)) return form.size();
  }
  return 0;
}

}  // namespace

std::string_view trim_trailing_whitespace(std::string_view text) {
  while (std::size_t length = whitespace_at(text, true)) text.remove_suffix(length);
  return text;
}

std::string_view trim_whitespace(std::string_view text) {
  text = trim_trailing_whitespace(text);
  while (std::size_t length = whitespace_at(text, false)) text.remove_prefix(length);
  return text;
}

std::size_t utf8_cut_length(std::string_view bytes, std::size_t limit) {
  if (bytes.size() <= limit) return bytes.size();
  std::size_t length = 0;
  while (length < limit) {
    int sequence = sequence_at(bytes.substr(length));
    const std::size_t step = static_cast<std::size_t>(sequence < 0 ? -sequence : sequence);
    // A sequence that would cross the limit is left out whole: "ab" plus a three-byte character,
    // cut at 4, keeps 2.
    if (length + step > limit) break;
    length += step;
  }
  return length;
}

std::string dropped_bytes_mark(std::uint64_t dropped) {
  return " \xE2\x80\xA6 [" + std::to_string(dropped) + (dropped == 1 ? " more byte dropped]" : " more bytes dropped]");
}

std::string cut_text(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  const std::size_t kept = utf8_cut_length(text, limit);
  // The limit covers the kept text only; the mark comes on top of it.
  return std::string(text.substr(0, kept)) + dropped_bytes_mark(text.size() - kept);
}

}  // namespace qorv
