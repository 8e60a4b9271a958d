#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "platform/sys_error.h"

// Whole-file reads of small settings files and the permission question asked before running a
// file the user picked.
namespace qorv::platform {

// Why a small file could not be read whole.
struct SmallFileError {
  enum class Kind {
    system,     // the open or a read failed: `error` says why (ENOENT when missing, EISDIR for a folder)
    pipe,       // a FIFO: its bytes would come from whoever writes into it, whenever that is
    device,     // a character or block device: no stored content, and possibly endless
    too_large,  // a regular file of more bytes than the caller's limit
  };
  Kind kind = Kind::system;
  SysError error{};  // for `system`
};

// The whole content of a regular file of at most `limit` bytes (links followed). Never waits for
// a writer (a FIFO is refused without being read) and never reads more than `limit` plus one
// byte, also from a file that grows while it is read.
std::expected<std::string, SmallFileError> read_small_file(const std::filesystem::path& file, std::size_t limit);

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
