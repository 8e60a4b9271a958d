/*
 * Pins down where a page load, a download or a link may go, by giving URL strings to plain
 * functions and comparing the result. Besides the URL, the verdict on a page load or download
 * takes the server's origin, which is std::nullopt while there is no server. Two tables cover page
 * loads without and with that origin; the later tests cover the origin comparison underneath,
 * downloads, links for other programs and the URL parser. The tests share no state and can run in
 * any order.
 */
#include "app/window/navigation_policy.h"

#include <gtest/gtest.h>

#include "app/window/url_origin.h"

namespace qorv {
namespace {

using enum NavigationVerdict;

struct NavigationCase {
  const char* url;
  NavigationVerdict expected;
};

// Scheme and host decide here, in either letter case, while port, path and query play no part.
// "qorv:localhost" has no "//", so its localhost is a path and not a host, and it is refused.
TEST(NavigationPolicy, BeforeTheServerOnlyTheStartPageLoads) {
  const NavigationCase cases[] = {
      {"qorv://localhost/", allow},
      {"qorv://localhost/other/path", allow},
      {"qorv://localhost/?query=1#part", allow},
      {"qorv://localhost:8080/", allow},
      {"QORV://LOCALHOST/", allow},
      {"https://localhost/", refuse_and_open_outside},
      {"http://qorv.localhost/", refuse_and_open_outside},
      {"qorv://other/", refuse_and_open_outside},
      {"qorv:localhost", refuse_and_open_outside},
      {"http://127.0.0.1:4820/", refuse_and_open_outside},
      {"not a url", refuse_and_open_outside},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(decide_navigation(std::nullopt, c.url), c.expected);
  }
  // Keeps the program's own start address and the check for it in step, whatever the literals
  // above say.
  EXPECT_TRUE(is_app_url(app_url()));
}

TEST(NavigationPolicy, AfterTheServerOnlyItsOriginLoads) {
  const std::string_view server = "http://127.0.0.1:4820";
  const NavigationCase cases[] = {
      {"http://127.0.0.1:4820/", allow},
      {"http://127.0.0.1:4820/projects/7?x=1#y", allow},
      {"HTTP://127.0.0.1:4820/", allow},
      {"http://user@127.0.0.1:4820/", allow},
      {"http://localhost:4820/", refuse_and_open_outside},
      {"http://127.0.0.1:4821/", refuse_and_open_outside},
      {"https://127.0.0.1:4820/", refuse_and_open_outside},
      {"http://127.0.0.1/", refuse_and_open_outside},
      {"qorv://localhost/", refuse_and_open_outside},
      {"https://example.com/", refuse_and_open_outside},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(decide_navigation(server, c.url), c.expected);
  }
}

// A left-out port equals the scheme's default, 80 for http and 443 for https, so both spellings
// are one origin.
TEST(NavigationPolicy, DefaultPortsAndAddressesCompareAsOrigins) {
  EXPECT_TRUE(same_origin("http://127.0.0.1", "http://127.0.0.1:80/page"));
  EXPECT_TRUE(same_origin("https://example.com:443", "https://EXAMPLE.com/"));
  EXPECT_TRUE(same_origin("http://[::1]:9000", "http://[::1]:9000/x"));
  EXPECT_FALSE(same_origin("http://[::1]:9000", "http://[::2]:9000/x"));
  EXPECT_FALSE(same_origin("http://[::1]:9000", "http://127.0.0.1:9000/x"));
  EXPECT_FALSE(same_origin(std::nullopt, "http://127.0.0.1/"));
  // Opaque origins never match, not even themselves.
  EXPECT_FALSE(same_origin("file:///tmp/a", "file:///tmp/a"));
  EXPECT_FALSE(same_origin("http://127.0.0.1:4820", "data:text/html,hi"));
  // 65535 is the highest port, so this address has no valid origin and must end as a plain
  // mismatch.
  EXPECT_FALSE(same_origin("http://127.0.0.1:4820", "http://127.0.0.1:99999/"));
}

TEST(DownloadPolicy, ServerDownloadsAreSavedOthersOpenOutside) {
  const std::string_view server = "http://127.0.0.1:5000";
  EXPECT_EQ(decide_download(server, "http://127.0.0.1:5000/export.stl"), DownloadVerdict::save_from_server);
  EXPECT_EQ(decide_download(server, "https://example.com/file.zip"), DownloadVerdict::open_outside);
  EXPECT_EQ(decide_download(server, "qorv://localhost/x"), DownloadVerdict::cancel);
  EXPECT_EQ(decide_download(std::nullopt, "http://127.0.0.1:5000/export.stl"), DownloadVerdict::open_outside);
}

TEST(ExternalLinks, OnlyWebAndMailLinksLeaveTheProgram) {
  EXPECT_TRUE(opens_outside("https://example.com/"));
  EXPECT_TRUE(opens_outside("http://example.com/"));
  EXPECT_TRUE(opens_outside("mailto:someone@example.com"));
  EXPECT_TRUE(opens_outside("MailTo:someone@example.com"));
  EXPECT_FALSE(opens_outside("qorv://localhost/"));
  EXPECT_FALSE(opens_outside("file:///etc/passwd"));
  EXPECT_FALSE(opens_outside("javascript:alert(1)"));
  EXPECT_FALSE(opens_outside("ftp://example.com/"));
  EXPECT_FALSE(opens_outside("no-scheme"));

  EXPECT_EQ(open_link_failure_message("mailto:a@b"),
            "Could not open the email link. Set a default email app and try again.");
  EXPECT_EQ(open_link_failure_message("https://example.com/"),
            "Could not open the link. Set a default browser or copy the link into your browser.");
}

TEST(UrlParts, AuthorityAndPort) {
  const auto url = parse_url("HTTPS://User:pw@Example.COM:8443/a?b#c");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->host, "example.com");
  EXPECT_EQ(url->port, 8443);
  // A URL without an authority still parses and merely lacks a host. The four below fail as a
  // whole: a port that is no number, an empty host, a scheme starting with a digit, an unclosed
  // bracket.
  EXPECT_EQ(parse_url("mailto:a@b")->host, std::nullopt);
  EXPECT_FALSE(parse_url("http://host:port/"));
  EXPECT_FALSE(parse_url("http:///path"));
  EXPECT_FALSE(parse_url("1http://host/"));
  EXPECT_FALSE(parse_url("http://[::1/"));
}

}  // namespace
}  // namespace qorv
