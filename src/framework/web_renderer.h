#pragma once

#include <optional>
#include <string>

namespace qorv::framework {

// The environment variable with which WebKitGTK is told not to use its DMA-BUF renderer.
inline constexpr const char* dmabuf_renderer_switch = "WEBKIT_DISABLE_DMABUF_RENDERER";

// Whether to turn WebKit's DMA-BUF renderer off: only on a machine without a graphics device,
// where its GL would be rendered in software (starting that GL stack costs the first paint more
// than it gives, and the page renders the same without it), and only when the switch is not set
// already (a value of the user's own wins, whatever it is).
bool should_turn_off_dmabuf_renderer(bool graphics_device, const std::optional<std::string>& current_switch);

// Applies that choice for this process; its children inherit the environment without the
// switch. Call it before any other thread starts and before the first web view.
void choose_web_renderer();

}  // namespace qorv::framework
