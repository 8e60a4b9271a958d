#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/sys_error.h"

// Proving that a data folder can be written, by creating and removing a probe file in it.
namespace qorv {

// Creates ".quorvane-write-check-{pid}-{nanoseconds since 1970}" in the folder as a new file and
// removes it again at once; the error is that of creating it.
std::expected<void, platform::SysError> probe_write(const std::filesystem::path& folder);

// Creates the folder with any missing parents and probes it. The message names the folder by
// `description` ("the folder given with --data", ...).
std::expected<void, std::string> check_writable_folder(const std::filesystem::path& folder,
                                                       std::string_view description);

// Probes an existing data folder.
std::expected<void, std::string> check_data_folder_writable(const std::filesystem::path& folder);

// False when the path's parent is not an existing folder or lies on a read-only volume.
bool volume_is_writable(const std::filesystem::path& path);

}  // namespace qorv
