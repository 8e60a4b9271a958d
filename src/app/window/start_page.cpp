#include "app/window/start_page.h"

#include "app/window/embedded_assets.h"
#include "framework/app.h"

namespace qorv {

std::string_view start_page_html() { return embedded::start_page_html; }

framework::SchemeResponse serve_start_page(const framework::SchemeRequest& request) {
  (void)request;
  framework::SchemeResponse response;
  response.status = 200;
  response.mime_type = "text/html; charset=utf-8";
  // With a header of its own the answer carries its Content-Type as a real header too.
  response.headers = {{"X-Content-Type-Options", "nosniff"}};
  response.body = std::string(start_page_html());
  return response;
}

}  // namespace qorv
