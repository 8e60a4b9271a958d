/*
 * Uses flock to coordinate openers of a file, where a lock counts only if the path still names the
 * locked file. open_with_shared_lock and remove_unless_locked therefore lock first and compare
 * device and inode afterwards. The remover unlinks while holding the exclusive lock, so a waiting
 * reader gets its lock on a file the path no longer names, notices, and opens the path again.
 * These locks are advisory: they bind only code that takes them too.
 */
#include "platform/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qorv::platform {

std::expected<UniqueFd, SysError> lock_file_exclusive(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return std::unexpected(SysError::last());
  // LOCK_NB turns a lock held elsewhere into EWOULDBLOCK, which ends the loop; only an interrupted
  // call is repeated.
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return std::unexpected(SysError::last());
  }
  return fd;
}

namespace {

// Whether `path` (not followed when it is a link) names the open file `fd`.
std::expected<bool, SysError> names_open_file(const std::filesystem::path& path, int fd) {
  struct stat named {};
  struct stat open {};
  if (::fstat(fd, &open) != 0) return std::unexpected(SysError::last());
  if (::lstat(path.c_str(), &named) != 0) {
    // A missing name is an answer, not a failure: the reader tries again and the remover gives
    // EWOULDBLOCK.
    if (errno == ENOENT) return false;
    return std::unexpected(SysError::last());
  }
  return named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

std::expected<void, SysError> flock_retrying(int fd, int operation) {
  while (::flock(fd, operation) != 0) {
    if (errno != EINTR) return std::unexpected(SysError::last());
  }
  return {};
}

}  // namespace

std::expected<UniqueFd, SysError> open_with_shared_lock(const std::filesystem::path& path) {
  // Each round loses only to a removal or a replacement that happened within it.
  constexpr int rounds = 8;
  for (int round = 0;; ++round) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(SysError::last());
    if (auto locked = flock_retrying(fd.get(), LOCK_SH); !locked) return std::unexpected(locked.error());
    auto same = names_open_file(path, fd.get());
    if (!same) return std::unexpected(same.error());
    if (*same) return fd;
    // Rounds 0 to 7 can run; the eighth mismatch reports ENOENT.
    if (round + 1 == rounds) return std::unexpected(SysError{ENOENT});
  }
}

std::expected<void, SysError> remove_unless_locked(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return std::unexpected(SysError::last());
  if (auto locked = flock_retrying(fd.get(), LOCK_EX | LOCK_NB); !locked) return std::unexpected(locked.error());
  auto same = names_open_file(path, fd.get());
  if (!same) return std::unexpected(same.error());
  // Replaced meanwhile: the new file is not the one found free.
  if (!*same) return std::unexpected(SysError{EWOULDBLOCK});
  if (::unlink(path.c_str()) != 0) return std::unexpected(SysError::last());
  return {};
}

std::expected<UniqueFd, SysError> duplicate_fd(int fd) {
  // Both descriptors share one lock, so an explicit LOCK_UN through either releases it for both.
  UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!copy) return std::unexpected(SysError::last());
  return copy;
}

}  // namespace qorv::platform
