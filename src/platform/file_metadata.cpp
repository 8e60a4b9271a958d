/*
 * Classifies files from the system's stat data, by path or by open descriptor, through one shared
 * conversion. Opening first and then asking the descriptor describes the very file that will be
 * read, even when the path is replaced in between.
 */
#include "platform/file_metadata.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

namespace qorv::platform {

namespace {

FileMetadata from_stat(const struct stat& info) {
  FileMetadata metadata;
  // For a symbolic link this is the length of its target text.
  metadata.size = static_cast<std::uint64_t>(info.st_size);
  if (S_ISREG(info.st_mode)) metadata.kind = FileKind::regular;
  else if (S_ISDIR(info.st_mode)) metadata.kind = FileKind::folder;
  else if (S_ISLNK(info.st_mode)) metadata.kind = FileKind::symbolic_link;
  else metadata.kind = FileKind::other;
  return metadata;
}

}  // namespace

std::expected<FileMetadata, SysError> metadata_no_follow(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::unexpected(SysError::last());
  return from_stat(info);
}

std::expected<FileMetadata, SysError> metadata_of(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(SysError::last());
  return from_stat(info);
}

std::expected<UniqueFd, SysError> open_no_follow_for_reading(const std::filesystem::path& path) {
  int fd;
  do {
    // O_NOFOLLOW covers only the last path component. Folders and devices can open too, so a
    // caller that needs a regular file has to check the kind.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(SysError::last());
  return UniqueFd(fd);
}

}  // namespace qorv::platform
