#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "platform/sys_error.h"
#include "platform/unique_fd.h"

// Plain file operations on descriptors and paths. Every descriptor is opened close-on-exec.
namespace qorv::platform {

// Opens (creating with mode 0644 when missing) a file for writing at its end.
std::expected<UniqueFd, SysError> open_for_append(const std::filesystem::path& file);
// Creates a new, empty file opened for reading and writing; an existing file is a failure.
std::expected<UniqueFd, SysError> create_new_file(const std::filesystem::path& file);
// Opens an existing file for reading.
std::expected<UniqueFd, SysError> open_for_reading(const std::filesystem::path& file);

// Writes every byte, continuing after short writes and interruptions.
std::expected<void, SysError> write_all(int fd, std::string_view bytes);
// One read into `buffer`; 0 at the end of the file. Interrupted reads are repeated.
std::expected<std::size_t, SysError> read_some(int fd, std::span<std::uint8_t> buffer);
// The length of the open file.
std::expected<std::uint64_t, SysError> file_length(int fd);

// rename(2): replaces an existing target.
std::expected<void, SysError> rename_file(const std::filesystem::path& from, const std::filesystem::path& to);
std::expected<void, SysError> remove_file(const std::filesystem::path& file);
// mkdir(2) of one folder (mode 0777 before the umask); the parent is not created.
std::expected<void, SysError> make_directory(const std::filesystem::path& folder);

}  // namespace qorv::platform
