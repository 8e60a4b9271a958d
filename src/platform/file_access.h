#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "platform/sys_error.h"

// Whole-file reads of small settings files and the permission question asked before running a
// file the user picked.
namespace qorv::platform {

// The whole content of the file (links followed). Fails with the system error of the open or of
// a read (ENOENT for a missing file, EISDIR for a folder).
std::expected<std::string, SysError> read_whole_file(const std::filesystem::path& file);

// What lstat(2) tells about a path without following a final link.
struct LinkMetadata {
  bool is_folder = false;
  bool is_link = false;
  std::uint64_t size = 0;
};
std::expected<LinkMetadata, SysError> metadata_without_following(const std::filesystem::path& path);

// True when the calling user may execute the file (access(2) with X_OK, links followed).
bool user_may_execute(const std::filesystem::path& file);

}  // namespace qorv::platform
