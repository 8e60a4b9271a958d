#include "framework/request_head.h"

#include <algorithm>

namespace qorv::framework {

namespace {

constexpr std::string_view line_end = "\r\n";
constexpr std::string_view head_end = "\r\n\r\n";

bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Whether `text` holds a line feed without its carriage return at `from` or later.
bool has_bare_line_feed(std::string_view text, std::size_t from) {
  for (std::size_t at = text.find('\n', from); at != std::string_view::npos; at = text.find('\n', at + 1))
    if (at == 0 || text[at - 1] != '\r') return true;
  return false;
}

bool is_token(std::string_view text) { return !text.empty() && std::ranges::all_of(text, is_token_char); }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return (x >= 'A' && x <= 'Z' ? char(x - 'A' + 'a') : x) == (y >= 'A' && y <= 'Z' ? char(y - 'A' + 'a') : y);
  });
}

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// The request line and fields of `text` (the head without its empty line); none when malformed.
std::optional<RequestHead> parse(std::string_view text) {
  // A CR of its own would end a line for some readers and not for others.
  for (std::size_t at = text.find('\r'); at != std::string_view::npos; at = text.find('\r', at + 1))
    if (at + 1 == text.size() || text[at + 1] != '\n') return std::nullopt;
  RequestHead head;
  const std::size_t first_end = text.find(line_end);
  const std::string_view request_line = text.substr(0, first_end);
  const std::size_t space = request_line.find(' ');
  const std::size_t second_space = request_line.find(' ', space == std::string_view::npos ? space : space + 1);
  if (second_space == std::string_view::npos) return std::nullopt;
  const std::string_view method = request_line.substr(0, space);
  const std::string_view target = request_line.substr(space + 1, second_space - space - 1);
  const std::string_view version = request_line.substr(second_space + 1);
  if (!is_token(method) || target.empty() || target.find(' ') != std::string_view::npos ||
      !version.starts_with("HTTP/1.") || version.size() != 8)
    return std::nullopt;
  head.method = method;
  head.target = target;

  std::string_view rest = first_end == std::string_view::npos ? std::string_view() : text.substr(first_end + 2);
  while (!rest.empty()) {
    const std::size_t end = rest.find(line_end);
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    const std::size_t colon = line.find(':');
    // A field without a name, or one continued on the next line, is no field of HTTP/1.1.
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) return std::nullopt;
    if (equal_ignoring_case(line.substr(0, colon), "origin")) {
      // Which of two Origin fields counts is not for the server to guess.
      if (head.origin) return std::nullopt;
      head.origin = std::string(trimmed(line.substr(colon + 1)));
    }
  }
  return head;
}

}  // namespace

RequestHeadReader::Progress RequestHeadReader::take(std::span<const std::uint8_t> bytes) {
  const std::size_t searched = gathered_.size() < head_end.size() ? 0 : gathered_.size() - (head_end.size() - 1);
  const std::size_t gathered_before = gathered_.size();
  gathered_.append(reinterpret_cast<const char*>(bytes.data()), std::min(bytes.size(), room()));
  const std::size_t end = gathered_.find(head_end, searched);
  // Lines end with CR LF only; a head that ends its lines otherwise is refused as soon as it shows.
  const std::string_view head_so_far =
      std::string_view(gathered_).substr(0, end == std::string::npos ? std::string::npos : end + head_end.size());
  if (has_bare_line_feed(head_so_far, gathered_before)) {
    gathered_ = std::string();
    return Progress::malformed;
  }
  if (end == std::string::npos) return gathered_.size() >= limit_ ? Progress::too_large : Progress::incomplete;
  std::optional<RequestHead> parsed = parse(std::string_view(gathered_).substr(0, end));
  gathered_ = std::string();  // the bytes are no longer needed
  if (!parsed) return Progress::malformed;
  head_ = std::move(*parsed);
  return Progress::complete;
}

}  // namespace qorv::framework
