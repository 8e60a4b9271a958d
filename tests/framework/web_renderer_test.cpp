// When WebKit's DMA-BUF renderer is turned off.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "framework/web_renderer.h"

namespace qorv::framework {
namespace {

// Only one row expects the renderer to be turned off: no graphics device and no value set. An
// empty text still counts as a value, unlike std::nullopt, so the user's setting is left alone
// even when it is "" or "0".
TEST(WebRenderer, OffOnlyWithoutAGraphicsDeviceAndWithoutTheUsersOwnSetting) {
  struct Case {
    const char* what;
    bool graphics_device;
    std::optional<std::string> switch_value;
    bool off;
  } cases[] = {
      {"software GL only, nothing set", false, std::nullopt, true},
      {"a graphics device: hardware rendering stays", true, std::nullopt, false},
      {"the user turned it off", false, "1", false},
      {"the user asked for it with 0", false, "0", false},
      {"set but empty", false, "", false},
      {"a graphics device and a setting", true, "1", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(should_turn_off_dmabuf_renderer(c.graphics_device, c.switch_value), c.off) << c.what;
}

}  // namespace
}  // namespace qorv::framework
