#include "app/window/navigation_policy.h"

#include "app/window/url_origin.h"

namespace qorv {
namespace {

constexpr std::string_view start_page_address = "qorv://localhost/";

bool scheme_is(std::string_view url, std::string_view scheme) {
  const auto parts = parse_url(url);
  return parts && parts->scheme == scheme;
}

}  // namespace

std::string app_url() { return std::string(start_page_address); }

bool is_app_url(std::string_view url) {
  // Parsed once. The dereferences below rely on the constant being a valid URL.
  static const auto start = parse_url(start_page_address);
  const auto parts = parse_url(url);
  return parts && parts->scheme == start->scheme && parts->host == start->host;
}

bool same_origin(std::optional<std::string_view> server_origin, std::string_view url) {
  if (!server_origin) return false;
  const auto server = url_origin(*server_origin);
  const auto other = url_origin(url);
  return server && other && *server == *other;
}

NavigationVerdict decide_navigation(std::optional<std::string_view> server_origin, std::string_view url) {
  if (!server_origin) {
    return is_app_url(url) ? NavigationVerdict::allow : NavigationVerdict::refuse_and_open_outside;
  }
  return same_origin(server_origin, url) ? NavigationVerdict::allow : NavigationVerdict::refuse_and_open_outside;
}

DownloadVerdict decide_download(std::optional<std::string_view> server_origin, std::string_view url) {
  if (same_origin(server_origin, url)) return DownloadVerdict::save_from_server;
  return is_app_url(url) ? DownloadVerdict::cancel : DownloadVerdict::open_outside;
}

bool opens_outside(std::string_view url) {
  if (is_app_url(url)) return false;
  const auto parts = parse_url(url);
  return parts && (parts->scheme == "http" || parts->scheme == "https" || parts->scheme == "mailto");
}

std::string_view open_link_failure_message(std::string_view url) {
  if (scheme_is(url, "mailto")) {
    return "Could not open the email link. Set a default email app and try again.";
  }
  return "Could not open the link. Set a default browser or copy the link into your browser.";
}

}  // namespace qorv
