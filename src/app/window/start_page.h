#pragma once

#include <string_view>

namespace qorv::framework {
struct SchemeRequest;
struct SchemeResponse;
}

namespace qorv {

// The start page document: an empty app bar with minimise, maximise and close buttons.
std::string_view start_page_html();

// Answers every request on the "qorv" scheme, whatever its path or method, with the start page.
framework::SchemeResponse serve_start_page(const framework::SchemeRequest& request);

}  // namespace qorv
