/*
 * The functions here ask the system about a path or read it, and keep no state between calls; the
 * two that return data pass failures on as a SysError.
 */
#include "platform/file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unique_fd.h"

namespace qorv::platform {

std::expected<std::string, SysError> read_whole_file(const std::filesystem::path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(SysError::last());
  std::string content;
  char buffer[16 * 1024];
  for (;;) {
    // A read may return fewer bytes than the buffer holds, so only a result of 0 marks the end. An
    // error after some data discards what was gathered.
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(SysError::last());
    }
    if (got == 0) return content;
    content.append(buffer, static_cast<std::size_t>(got));
  }
}

std::expected<LinkMetadata, SysError> metadata_without_following(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::unexpected(SysError::last());
  return LinkMetadata{S_ISDIR(info.st_mode), S_ISLNK(info.st_mode), static_cast<std::uint64_t>(info.st_size)};
}

// A missing file also gives false, and a folder with search permission gives true.
bool user_may_execute(const std::filesystem::path& file) { return ::access(file.c_str(), X_OK) == 0; }

}  // namespace qorv::platform
