#include "app/window/navigation_handlers.h"

#include <optional>
#include <string_view>
#include <thread>

#include "app/notices.h"
#include "app/saving/save_download.h"
#include "app/window/navigation_policy.h"
#include "framework/app.h"

namespace qorv {
namespace {

// A null pointer and an origin not yet set both mean that the server is unknown. The view refers
// to the string behind get() and must not outlive it.
std::optional<std::string_view> origin_of(const ServerOrigin* server_origin) {
  const std::string* origin = server_origin ? server_origin->get() : nullptr;
  if (!origin) return std::nullopt;
  return *origin;
}

}  // namespace

bool on_navigation(framework::App& app, const ServerOrigin* server_origin, const std::string& url) {
  if (decide_navigation(origin_of(server_origin), url) == NavigationVerdict::allow) return true;
  open_external_link(app, url);
  return false;
}

void on_new_window(framework::App& app, const std::string& url) { open_external_link(app, url); }

bool on_download(framework::App& app, const ServerOrigin* server_origin, framework::Window& window,
                 const std::string& url) {
  switch (decide_download(origin_of(server_origin), url)) {
    // std::thread copies its arguments, so the detached thread does not depend on the handler's
    // references.
    case DownloadVerdict::save_from_server:
      // The program saves it itself, on a thread of its own: the dialog and the transfer wait.
      std::thread(save_download, app, window, url).detach();
      break;
    case DownloadVerdict::open_outside:
      open_external_link(app, url);
      break;
    case DownloadVerdict::cancel:
      break;
  }
  return false;
}

void open_external_link(framework::App& app, const std::string& url) {
  if (!opens_outside(url)) return;
  auto opened = app.open_url(url);
  // A cancelled opening is no failure and shows no dialog.
  if (opened || opened.error().cancelled) return;
  show_message(app, open_link_failure_message(url));
}

}  // namespace qorv
