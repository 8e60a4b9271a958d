#pragma once

#include <expected>
#include <filesystem>

#include "platform/sys_error.h"

namespace qorv::platform {

// The path of the running program's executable, as the system reports it (/proc/self/exe).
std::expected<std::filesystem::path, SysError> own_executable_path();

}  // namespace qorv::platform
