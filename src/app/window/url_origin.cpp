/*
 * Splits URL text into scheme, host and port, so that origins can be compared by value instead of
 * by spelling. parse_url drops user info, path, query and fragment; url_origin builds on it and
 * fills in the default port. Both give none for text they cannot accept.
 */
#include "app/window/url_origin.h"

#include <algorithm>
#include <charconv>

namespace qorv {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Changes ASCII letters only, whatever the locale; other bytes stay as they are.
std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return out;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Covers the schemes with a default port, and file, which has none.
bool is_special(std::string_view scheme) { return default_port(scheme) || scheme == "file"; }

}  // namespace

std::optional<UrlParts> parse_url(std::string_view text) {
  // Leading and trailing C0 controls and spaces are not part of a URL.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) return std::nullopt;
  for (char c : text.substr(0, colon)) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  UrlParts url{lower(text.substr(0, colon)), std::nullopt, std::nullopt};
  std::string_view rest = text.substr(colon + 1);
  const bool special = is_special(url.scheme);
  auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };
  if (rest.size() < 2 || !is_slash(rest[0]) || !is_slash(rest[1])) {
    if (special && url.scheme != "file") return std::nullopt;
    return url;
  }
  rest.remove_prefix(2);
  const auto end = std::ranges::find_if(rest, [&](char c) { return is_slash(c) || c == '?' || c == '#'; });
  std::string_view authority = rest.substr(0, static_cast<std::size_t>(end - rest.begin()));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  // Colons inside brackets belong to the address: "[::1]:8080" gives host "[::1]" and port 8080.
  // After the bracket only a port may follow.
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (const auto port_colon = authority.find(':'); port_colon != std::string_view::npos) {
    host = authority.substr(0, port_colon);
    port = authority.substr(port_colon + 1);
  }
  if (!port.empty()) {
    unsigned value = 0;
    const auto [last, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The digits must fill the whole port text: "80x" is refused, and so is 65536.
    if (error != std::errc{} || last != port.data() + port.size() || value > 65535) return std::nullopt;
    url.port = static_cast<std::uint16_t>(value);
  }
  // Other schemes may have an empty host, which is stored as an empty string and not as absent.
  if (host.empty() && special && url.scheme != "file") return std::nullopt;
  url.host = lower(host);
  return url;
}

std::optional<Origin> url_origin(std::string_view text) {
  const auto url = parse_url(text);
  if (!url || !url->host) return std::nullopt;
  const auto fallback = default_port(url->scheme);
  if (!fallback) return std::nullopt;
  return Origin{url->scheme, *url->host, url->port.value_or(*fallback)};
}

}  // namespace qorv
