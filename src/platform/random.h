#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "platform/sys_error.h"

namespace qorv::platform {

// Fills `buffer` from the system's random source (getrandom); fails rather than return fewer bytes.
std::expected<void, SysError> random_bytes(std::span<std::uint8_t> buffer);

}  // namespace qorv::platform
