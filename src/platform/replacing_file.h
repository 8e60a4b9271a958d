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

// A file that replaces its target whole or not at all. The bytes go to a new temporary file in
// the target's folder (created with mode 0666, so the finished file gets the user's umask);
// `commit` flushes it, renames it over the target and flushes the folder. Until `commit` has
// succeeded the target is untouched, and the temporary file is removed on destruction.
// Move-only; one thread at a time.
class ReplacingFile {
 public:
  // Fails when no new file can be made in the target's folder.
  static std::expected<ReplacingFile, SysError> create(const std::filesystem::path& target);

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

  const std::filesystem::path& target() const { return target_; }
  const std::filesystem::path& temporary() const { return temporary_; }

 private:
  ReplacingFile(std::filesystem::path target, std::filesystem::path temporary, UniqueFd fd);
  void discard();

  std::filesystem::path target_;
  std::filesystem::path temporary_;  // empty once committed or discarded
  UniqueFd fd_;
  std::optional<FlushBehind> flush_;  // of fd_, while it is open
  std::uint64_t written_ = 0;
};

// The whole of `bytes` as the new content of `target`, through a ReplacingFile.
std::expected<void, SysError> replace_file_with(const std::filesystem::path& target, std::string_view bytes);

}  // namespace qorv::platform
