#pragma once

#include <filesystem>

namespace qorv::platform {

// Whether this machine has a graphics device that a hardware GL driver could use: a DRM device
// node in `dri_folder` (normally /dev/dri: "card…" or "renderD…") or the NVIDIA driver's control
// node `nvidia_control` (normally /dev/nvidiactl). Without one, GL can only be rendered in
// software.
bool graphics_device_present(const std::filesystem::path& dri_folder = "/dev/dri",
                             const std::filesystem::path& nvidia_control = "/dev/nvidiactl");

}  // namespace qorv::platform
