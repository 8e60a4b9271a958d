#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qorv {

// The parts of an absolute URL that the window's policies compare. Scheme and host are lower
// case; an IPv6 host keeps its brackets.
struct UrlParts {
  std::string scheme;
  std::optional<std::string> host;  // absent without an authority
  std::optional<std::uint16_t> port;  // absent when not written or empty
};

// None when the text is not an absolute URL (no scheme, a bad port, a special URL without host).
std::optional<UrlParts> parse_url(std::string_view text);

// A tuple origin: scheme, host and port, the port made explicit from the scheme's default.
struct Origin {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
  bool operator==(const Origin&) const = default;
};

// The URL's tuple origin (http, https, ws, wss, ftp); none for an opaque origin or a bad URL.
std::optional<Origin> url_origin(std::string_view text);

}  // namespace qorv
