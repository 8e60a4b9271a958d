#pragma once

#include <filesystem>

namespace qorv::platform {

// True only when the file system holding `path` reports itself mounted read-only; a failed
// query counts as writable.
bool volume_is_read_only(const std::filesystem::path& path);

}  // namespace qorv::platform
