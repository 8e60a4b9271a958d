#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "platform/sys_error.h"
#include "platform/unique_fd.h"

// File operations of the updater's previous-version folders: new files with random names,
// whole-file copies, flushes to disk.
namespace qorv::platform {

// `count` characters drawn at random from A-Z, a-z and 0-9.
std::expected<std::string, SysError> random_alphanumeric(std::size_t count);

// A temporary file created new, open for reading and writing.
struct TempFile {
  UniqueFd fd;
  std::filesystem::path path;
};

// Creates ".tmp" followed by six random letters or digits in `folder` with mode 0600, trying
// another name while one exists.
std::expected<TempFile, SysError> create_temp_file(const std::filesystem::path& folder);

// Creates `path`, which must not exist, with mode 0644, open for reading and writing.
std::expected<UniqueFd, SysError> create_new_file(const std::filesystem::path& path);

// Opens an existing file for reading.
std::expected<UniqueFd, SysError> open_for_reading(const std::filesystem::path& path);

// Creates `path` as a new folder (mode 0755); EEXIST when something has that name.
std::expected<void, SysError> create_folder(const std::filesystem::path& path);

// Copies the whole content of `from` over `to` (truncated first) and gives `to` the permission
// bits of `from`.
std::expected<void, SysError> copy_file_over(int from, int to);

// Sets the permission bits of an open file.
std::expected<void, SysError> set_file_mode(int fd, unsigned mode);
// The permission bits of the file that `path` names (links followed).
std::expected<unsigned, SysError> file_mode(const std::filesystem::path& path);

// Starts writing the file's dirty pages to disk without waiting, so that a later sync_file has
// less left to do. Best effort: failures are ignored.
void start_writeback(int fd);

// Flushes the file's data to disk.
std::expected<void, SysError> sync_file(int fd);
// Flushes a folder's entries (a creation or rename in it) to disk.
std::expected<void, SysError> sync_folder(const std::filesystem::path& folder);

}  // namespace qorv::platform
