#include "platform/file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/unique_fd.h"

namespace qorv::platform {

namespace {

std::unexpected<SmallFileError> failed(SmallFileError::Kind kind, SysError error = {}) {
  return std::unexpected(SmallFileError{kind, error});
}

}  // namespace

std::expected<std::string, SmallFileError> read_small_file(const std::filesystem::path& file, std::size_t limit) {
  using Kind = SmallFileError::Kind;
  // Without O_NONBLOCK the open of a FIFO waits until some program opens it for writing. On a
  // regular file the flag changes nothing.
  int raw;
  do {
    raw = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return failed(Kind::system, SysError::last());
  const UniqueFd fd(raw);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return failed(Kind::system, SysError::last());
  if (S_ISDIR(info.st_mode)) return failed(Kind::system, SysError{EISDIR});
  if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) return failed(Kind::pipe);
  if (!S_ISREG(info.st_mode)) return failed(Kind::device);
  if (static_cast<std::uint64_t>(info.st_size) > limit) return failed(Kind::too_large);

  std::string content;
  // Room for the size the file has, and one byte more to see whether it grew past the limit.
  content.resize(static_cast<std::size_t>(info.st_size) + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == content.size()) {
      if (content.size() > limit) return failed(Kind::too_large);
      content.resize(std::min(limit + 1, content.size() * 2));
    }
    const ssize_t got = ::read(fd.get(), content.data() + filled, content.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return failed(Kind::system, SysError::last());
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  content.resize(filled);
  return content;
}

std::expected<LinkMetadata, SysError> metadata_without_following(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::unexpected(SysError::last());
  return LinkMetadata{S_ISDIR(info.st_mode), S_ISLNK(info.st_mode), static_cast<std::uint64_t>(info.st_size)};
}

// A missing file also gives false, and a folder with search permission gives true.
bool user_may_execute(const std::filesystem::path& file) { return ::access(file.c_str(), X_OK) == 0; }

}  // namespace qorv::platform
