#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qorv {

// The start page's address on the program's own "qorv" scheme.
std::string app_url();

// True when the URL has the start page's scheme and host (port, path, query, fragment ignored).
bool is_app_url(std::string_view url);

// True when the server origin is known and the URL has that same tuple origin.
bool same_origin(std::optional<std::string_view> server_origin, std::string_view url);

enum class NavigationVerdict {
  allow,  // the start page before the server is known, the server's origin afterwards
  refuse_and_open_outside,
};

// Before the server is known only the start page loads; afterwards only the server's origin.
NavigationVerdict decide_navigation(std::optional<std::string_view> server_origin, std::string_view url);

enum class DownloadVerdict {
  save_from_server,  // saved by the program itself; the web view's download is cancelled
  open_outside,      // handed to the default application; the web view's download is cancelled
  cancel,            // a start page URL: cancelled without a word
};

DownloadVerdict decide_download(std::optional<std::string_view> server_origin, std::string_view url);

// True when open_external_link hands the URL to the default application: not a start page URL,
// and the scheme is http, https or mailto.
bool opens_outside(std::string_view url);

// The message shown when the default application could not take the URL.
std::string_view open_link_failure_message(std::string_view url);

}  // namespace qorv
