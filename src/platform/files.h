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

// Plain file operations on descriptors and paths (creating and opening files for reading are in
// update_files.h). Every descriptor is opened close-on-exec.
namespace qorv::platform {

// Opens (creating with mode 0644 when missing) a file for writing at its end.
std::expected<UniqueFd, SysError> open_for_append(const std::filesystem::path& file);

// Writes every byte, continuing after short writes and interruptions.
std::expected<void, SysError> write_all(int fd, std::string_view bytes);
// Writes every byte at `offset` in the file (pwrite), continuing after short writes and
// interruptions; the descriptor's own position is left alone.
std::expected<void, SysError> write_all_at(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset);

// One read into `buffer`; 0 at the end of the file. Interrupted reads are repeated.
std::expected<std::size_t, SysError> read_some(int fd, std::span<std::uint8_t> buffer);
// The length of the open file.
std::expected<std::uint64_t, SysError> file_length(int fd);

// rename(2): replaces an existing target.
std::expected<void, SysError> rename_file(const std::filesystem::path& from, const std::filesystem::path& to);
std::expected<void, SysError> remove_file(const std::filesystem::path& file);

}  // namespace qorv::platform
