#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>

#include "platform/sys_error.h"
#include "platform/unique_fd.h"

// What a path is and how large, and reading a file that must not be a link.
namespace qorv::platform {

enum class FileKind { regular, folder, symbolic_link, other };

struct FileMetadata {
  FileKind kind = FileKind::other;
  std::uint64_t size = 0;
};

// lstat(2): the path itself; a final symbolic link is not followed.
std::expected<FileMetadata, SysError> metadata_no_follow(const std::filesystem::path& path);
// fstat(2) of an open file.
std::expected<FileMetadata, SysError> metadata_of(int fd);

// Opens a file for reading without following a final symbolic link (ELOOP) and without waiting
// for a writer when the path is a FIFO.
std::expected<UniqueFd, SysError> open_no_follow_for_reading(const std::filesystem::path& path);

}  // namespace qorv::platform
