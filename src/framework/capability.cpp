/*
 * Decides which page calls are let through. Capabilities are checked and their remote URLs reduced
 * to ASCII origins when added, so that a later call is judged by plain string comparison of
 * window, permission and origin. The list is shared between threads and is read and changed under
 * the mutex.
 */
#include <algorithm>

#include <fmt/format.h>

#include "framework/internal.h"

namespace qorv::framework {

std::string command_permission(std::string_view name) { return fmt::format("command:{}", name); }

namespace {

std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return char(g_ascii_tolower(c)); });
  return text;
}

int default_port(const std::string& scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return -1;
}

// Empty for an origin without "://", such as "null".
std::string scheme_of_origin(std::string_view origin) {
  auto end = origin.find("://");
  return end == std::string_view::npos ? std::string() : std::string(origin.substr(0, end));
}

}  // namespace

std::string ascii_origin(std::string_view url) {
  const std::string text(url);
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return "null";
  const std::string scheme = lower(g_uri_get_scheme(uri));
  const char* raw_host = g_uri_get_host(uri);
  std::string host = raw_host != nullptr ? lower(raw_host) : "";
  const int port = g_uri_get_port(uri);
  g_uri_unref(uri);
  if (host.empty() || scheme == "file" || scheme == "data" || scheme == "blob" || scheme == "about") return "null";
  // GLib returns an IPv6 host without its brackets; without them its colons would run into the
  // port's.
  if (host.find(':') != std::string::npos) host = fmt::format("[{}]", host);
  if (port < 0 || port == default_port(scheme)) return fmt::format("{}://{}", scheme, host);
  return fmt::format("{}://{}:{}", scheme, host, port);
}

std::expected<void, std::string> App::add_capability(Capability capability) {
  if (capability.identifier.empty()) return std::unexpected(std::string("a capability needs an identifier"));
  if (capability.windows.empty())
    return std::unexpected(fmt::format("the capability {} names no window", capability.identifier));
  if (!capability.local) {
    if (capability.remote_origins.empty())
      return std::unexpected(fmt::format("the capability {} names no remote URL", capability.identifier));
    for (auto& url : capability.remote_origins) {
      std::string origin = ascii_origin(url);
      if (origin == "null")
        return std::unexpected(fmt::format("the capability {} has a remote URL without an origin: {}",
                                           capability.identifier, url));
      // Stored in the normal form, because `admitted` compares origins by exact equality.
      url = origin;
    }
  }
  // One lock spans the search and the insertion, so two threads cannot both add the same
  // identifier.
  std::lock_guard lock(shared_->mutex);
  for (const auto& existing : shared_->capabilities) {
    if (existing.identifier == capability.identifier)
      return std::unexpected(fmt::format("the capability {} is already added", capability.identifier));
  }
  shared_->capabilities.push_back(std::move(capability));
  return {};
}

bool AppShared::admitted(const std::string& window, const std::string& origin, std::string_view permission) {
  // Pages of the application's own schemes are its local pages; every other origin is remote.
  const bool local_page = schemes.contains(scheme_of_origin(origin));
  std::lock_guard lock(mutex);
  // A single capability must match window, permission and origin together; partial matches from
  // several do not add up.
  for (const auto& capability : capabilities) {
    if (std::ranges::find(capability.windows, window) == capability.windows.end()) continue;
    if (std::ranges::find(capability.permissions, permission) == capability.permissions.end()) continue;
    if (capability.local ? local_page
                         : std::ranges::find(capability.remote_origins, origin) != capability.remote_origins.end())
      return true;
  }
  return false;
}

}  // namespace qorv::framework
