#pragma once

#include <expected>
#include <filesystem>

#include "platform/sys_error.h"
#include "platform/unique_fd.h"

namespace qorv::platform {

// Opens `path` (created when missing, read and write) and takes an exclusive flock on it without
// waiting. The lock belongs to the open file description, so it is held while this descriptor or
// any duplicate of it is open, also one that a child process inherited; it ends with the last of
// them. A lock held elsewhere fails with EWOULDBLOCK. The file itself stays on disk: removing it
// would let two openers lock two different files of the same name.
std::expected<UniqueFd, SysError> lock_file_exclusive(const std::filesystem::path& path);

// A second descriptor for the same open file description (close-on-exec).
std::expected<UniqueFd, SysError> duplicate_fd(int fd);

}  // namespace qorv::platform
