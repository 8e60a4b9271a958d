#pragma once

#include <expected>
#include <filesystem>

#include "platform/sys_error.h"

// Folders the program creates for the user's data, settings and caches. Each level it creates
// gets mode 0700, so that other local users can neither list nor read what goes in; a folder
// that already exists is left with the mode it has.
namespace qorv::platform {

// Creates `folder` and every missing folder above it, each with mode 0700. An existing folder
// (links followed) is success; something else of that name at any level is ENOTDIR.
std::expected<void, SysError> create_private_folders(const std::filesystem::path& folder);

// Creates `folder` alone, with mode 0700: its parent must exist. EEXIST when something of that
// name exists, whatever it is.
std::expected<void, SysError> create_private_folder(const std::filesystem::path& folder);

}  // namespace qorv::platform
