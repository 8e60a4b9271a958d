#pragma once

#include <expected>
#include <string>
#include <vector>

#include "platform/sys_error.h"

namespace qorv::platform {

// This process's id.
unsigned own_process_id();

// This process's command-line arguments as the system holds them, without the program name.
std::expected<std::vector<std::string>, SysError> own_arguments();

}  // namespace qorv::platform
