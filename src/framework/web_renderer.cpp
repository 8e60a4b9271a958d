/*
 * Sets WebKitGTK's DMA-BUF switch for this process when no graphics device is present and the
 * environment does not already hold the switch.
 */
#include "framework/web_renderer.h"

#include "platform/graphics_devices.h"
#include "platform/known_folders.h"
#include "platform/process.h"

namespace qorv::framework {

bool should_turn_off_dmabuf_renderer(bool graphics_device, const std::optional<std::string>& current_switch) {
  // An empty string still counts as set.
  return !graphics_device && !current_switch;
}

void choose_web_renderer() {
  if (!should_turn_off_dmabuf_renderer(platform::graphics_device_present(),
                                       platform::environment_value(dmabuf_renderer_switch)))
    return;
  platform::set_own_environment_value(dmabuf_renderer_switch, "1");
}

}  // namespace qorv::framework
