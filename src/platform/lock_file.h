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

// Opens the existing file `path` for reading and takes a shared flock on it, waiting while an
// exclusive one is held. Comes back with the file the path names once the lock is held: a file
// that was removed or replaced meanwhile is let go and the path opened again. ENOENT when there
// is no file (any more). The lock ends with the last descriptor of this open file.
std::expected<UniqueFd, SysError> open_with_shared_lock(const std::filesystem::path& path);

// Removes the file `path` only when no lock is held on it anywhere: takes an exclusive flock
// without waiting and unlinks the file while holding it, so that open_with_shared_lock never
// comes back with a removed file. EWOULDBLOCK when some lock is held; the file then stays. A
// symbolic link is not followed and stays (ELOOP).
std::expected<void, SysError> remove_unless_locked(const std::filesystem::path& path);

// A second descriptor for the same open file description (close-on-exec).
std::expected<UniqueFd, SysError> duplicate_fd(int fd);

}  // namespace qorv::platform
