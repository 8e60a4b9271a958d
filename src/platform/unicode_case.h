#pragma once

#include <string>
#include <string_view>

namespace qorv::platform {

// The text in upper case by the Unicode rules ("stl" gives "STL", "straße" gives "STRASSE").
// `text` must be valid UTF-8.
std::string unicode_upper(std::string_view text);

}  // namespace qorv::platform
