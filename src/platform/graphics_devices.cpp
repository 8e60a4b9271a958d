/*
 * Looks for device nodes by name only and opens none, so a true result does not show that a driver
 * works.
 */
#include "platform/graphics_devices.h"

#include <string>
#include <system_error>

namespace qorv::platform {

bool graphics_device_present(const std::filesystem::path& dri_folder, const std::filesystem::path& nvidia_control) {
  std::error_code ec;
  if (std::filesystem::exists(nvidia_control, ec)) return true;
  std::filesystem::directory_iterator entries(dri_folder, ec);
  // A missing or unreadable folder counts as no device.
  if (ec) return false;
  for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    const std::string name = it->path().filename().string();
    // Names such as card0 and renderD128 match; by-path does not.
    if (name.starts_with("card") || name.starts_with("renderD")) return true;
  }
  return false;
}

}  // namespace qorv::platform
