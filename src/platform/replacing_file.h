#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/flush_behind.h"
#include "platform/sys_error.h"
#include "platform/unique_fd.h"

namespace qorv::platform {

// A file that replaces its target whole or not at all, as careful editors do. The target is the
// file the chosen name finally stands for: the user's own symbolic links and the system's (root's)
// are followed, in the chain of links and where they stand as folders, so the link stays and the
// file it names is replaced (or, for a dangling link, created). A link that another user owns is
// never followed: anyone may plant one in a folder open to all. The bytes go to a new temporary
// file in the target's folder, which stays open from `create` on; `commit` flushes the file,
// renames it over the target within that folder and flushes the folder. Until `commit` has
// succeeded the target is untouched, and the temporary file is removed on destruction.
//
// An existing regular file of the user's keeps its permission bits (and its group where the
// process may set it); in place of another user's file the new file is the user's own, made as a
// new file is. One the user may not write is refused (EACCES) and left alone. A new file is
// created with mode 0666, so it gets the user's umask. A target with further hard links is
// detached from them by the rename: the other names keep the old bytes. Move-only; one thread at
// a time.
class ReplacingFile {
 public:
  // Fails when the target is a regular file the user may not write, or a link on the way is
  // another user's (EACCES), when the chain of links does not end (ELOOP), or when no new file can
  // be made in the target's folder.
  static std::expected<ReplacingFile, SysError> create(const std::filesystem::path& chosen);

  ReplacingFile(ReplacingFile&& other) noexcept;
  ReplacingFile& operator=(ReplacingFile&& other) noexcept;
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;
  ~ReplacingFile();

  // Appends every byte, continuing after short writes and interruptions. A large file is
  // flushed behind its writes, every 8 MiB (FlushBehind).
  std::expected<void, SysError> write(std::string_view bytes);
  // Flush, rename over the target (one attempt), flush of the folder. After a failure the
  // temporary file is removed and the target keeps what it had, unless only the folder flush
  // failed, when the target is already replaced.
  std::expected<void, SysError> commit();

  // The file that `commit` replaces: the chosen name, or the file its links name.
  const std::filesystem::path& target() const { return target_; }
  const std::filesystem::path& temporary() const { return temporary_; }

 private:
  ReplacingFile(UniqueFd folder, const std::filesystem::path& folder_path, std::string name,
                std::string temporary_name, UniqueFd fd);
  void discard();

  UniqueFd folder_;  // the target's folder (O_PATH): the names below are taken in it
  std::string name_;
  std::string temporary_name_;
  std::filesystem::path target_;
  std::filesystem::path temporary_;  // empty once committed or discarded
  UniqueFd fd_;
  std::optional<FlushBehind> flush_;  // of fd_, while it is open
  std::uint64_t written_ = 0;
};

// The whole of `bytes` as the new content of `target`, through a ReplacingFile.
std::expected<void, SysError> replace_file_with(const std::filesystem::path& target, std::string_view bytes);

}  // namespace qorv::platform
