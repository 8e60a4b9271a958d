#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/window/window_theme.h"

namespace qorv {

// The script that turns clicks on links to other origins into navigations.
std::string_view link_click_script();

// The script that publishes `__QORV_DESKTOP__` with the platform, the build's commit (null
// without a build identity) and the theme.
std::string desktop_globals_script(const std::optional<std::string>& commit, WindowTheme theme);

}  // namespace qorv
