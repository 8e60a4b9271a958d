/*
 * Fixes the text form of the origins made from URLs, and the permission name made from a command's
 * name.
 */
#include <gtest/gtest.h>

#include "framework/capability.h"

namespace qorv::framework {
namespace {

TEST(AsciiOrigin, KeepsSchemeHostAndOnlyANonDefaultPort) {
  // Port 80 is the default for http and 443 for https, so they vanish, while 8443 stays. Scheme
  // and host become lower case. URLs without a host, and texts that are no URL, give the opaque
  // origin "null".
  const std::pair<const char*, const char*> cases[] = {
      {"http://127.0.0.1:4820/", "http://127.0.0.1:4820"},
      {"http://127.0.0.1:80/path?q#f", "http://127.0.0.1"},
      {"https://Example.COM:443", "https://example.com"},
      {"https://example.com:8443/", "https://example.com:8443"},
      {"HTTP://localhost:4821", "http://localhost:4821"},
      {"http://[::1]:4820/", "http://[::1]:4820"},
      {"qorv://localhost/", "qorv://localhost"},
      {"file:///tmp/x", "null"},
      {"mailto:someone@example.com", "null"},
      {"data:text/html,hi", "null"},
      {"not a url", "null"},
      {"", "null"},
  };
  for (const auto& [url, origin] : cases) EXPECT_EQ(ascii_origin(url), origin) << url;
}

TEST(CommandPermission, NamesTheCommand) { EXPECT_EQ(command_permission("save_export"), "command:save_export"); }

}  // namespace
}  // namespace qorv::framework
