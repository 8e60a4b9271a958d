#include "platform/replacing_file.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/update_files.h"

namespace qorv::platform {

namespace {

// The longest file name most Linux file systems take (NAME_MAX), and what the temporary name
// adds to the target's: ".", ".", eight letters, ".part".
constexpr std::size_t longest_name = 255;
constexpr std::size_t added_length = 15;

// A hidden name beside the target that no file manager shows as the target itself. A long
// target name is shortened (never inside a UTF-8 sequence), so any name the folder takes also
// leaves room for its temporary file.
std::expected<std::filesystem::path, SysError> temporary_name(const std::filesystem::path& target) {
  std::expected<std::string, SysError> suffix = random_alphanumeric(8);
  if (!suffix) return std::unexpected(suffix.error());
  std::string base = target.filename().string();
  if (base.size() > longest_name - added_length) {
    std::size_t cut = longest_name - added_length;
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
    base.resize(cut);
  }
  std::string name = "." + base + "." + *suffix + ".part";
  return target.parent_path() / name;
}

// As many links as the kernel itself follows in one path (MAXSYMLINKS).
constexpr int most_links = 40;

std::expected<std::filesystem::path, SysError> link_text(const std::filesystem::path& link, std::size_t size) {
  std::string text(size + 1, '\0');
  for (;;) {
    const ssize_t got = ::readlink(link.c_str(), text.data(), text.size());
    if (got < 0) return std::unexpected(SysError::last());
    // A link that grew since its size was read fills the buffer: read it again with more room.
    if (static_cast<std::size_t>(got) < text.size()) {
      text.resize(static_cast<std::size_t>(got));
      return std::filesystem::path(text);
    }
    text.resize(text.size() * 2);
  }
}

// The file that `chosen` finally stands for, with the status of what is there (none when nothing
// is). Links are followed the way the kernel follows them: a relative link from its own folder.
// A name whose status cannot be read is taken as it is; creating the temporary file beside it
// then reports why.
std::expected<std::filesystem::path, SysError> final_name(const std::filesystem::path& chosen,
                                                          std::optional<struct stat>& found) {
  std::filesystem::path name = chosen;
  for (int links = 0;; ++links) {
    struct stat info {};
    if (::lstat(name.c_str(), &info) != 0) {
      found.reset();
      return name;
    }
    if (!S_ISLNK(info.st_mode)) {
      found = info;
      return name;
    }
    if (links == most_links) return std::unexpected(SysError{ELOOP});
    std::expected<std::filesystem::path, SysError> named = link_text(name, static_cast<std::size_t>(info.st_size));
    if (!named) return std::unexpected(named.error());
    name = named->is_absolute() ? *named : name.parent_path() / *named;
  }
}

// Whether the effective user may write the file, as the system decides it (permission bits,
// access lists, capabilities). Other failures (a running executable) do not stop a replacement.
std::expected<void, SysError> check_writable(const std::filesystem::path& file) {
  if (::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) == 0) return {};
  if (errno == EACCES || errno == EPERM) return std::unexpected(SysError{EACCES});
  return {};
}

// Gives the new file the replaced file's group and permission bits. The group only where the
// process may set it: another group than its own needs membership (EPERM), and a group unknown
// to this user namespace cannot be set at all (EINVAL). The group goes first, since changing it
// clears the set-user and set-group bits.
std::expected<void, SysError> take_over_mode(int fd, const struct stat& replaced) {
  if (::fchown(fd, static_cast<uid_t>(-1), replaced.st_gid) != 0 && errno != EPERM && errno != EINVAL)
    return std::unexpected(SysError::last());
  return set_file_mode(fd, replaced.st_mode & 07777);
}

}  // namespace

std::expected<ReplacingFile, SysError> ReplacingFile::create(const std::filesystem::path& chosen) {
  std::optional<struct stat> existing;
  std::expected<std::filesystem::path, SysError> target = final_name(chosen, existing);
  if (!target) return std::unexpected(target.error());
  const bool replaces_file = existing && S_ISREG(existing->st_mode);
  if (replaces_file) {
    if (auto writable = check_writable(*target); !writable) return std::unexpected(writable.error());
  }
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::expected<std::filesystem::path, SysError> temporary = temporary_name(*target);
    if (!temporary) return std::unexpected(temporary.error());
    // In place of an existing file the new one starts private and then takes that file's mode, so
    // that the bytes of a private file are never readable by others on their way.
    const mode_t mode = replaces_file ? 0600 : 0666;
    int fd;
    do {
      fd = ::open(temporary->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return std::unexpected(SysError::last());
    ReplacingFile file(std::move(*target), std::move(*temporary), UniqueFd(fd));
    if (replaces_file) {
      if (auto taken = take_over_mode(file.fd_.get(), *existing); !taken) return std::unexpected(taken.error());
    }
    return file;
  }
  return std::unexpected(SysError{EEXIST});
}

ReplacingFile::ReplacingFile(std::filesystem::path target, std::filesystem::path temporary, UniqueFd fd)
    : target_(std::move(target)), temporary_(std::move(temporary)), fd_(std::move(fd)), flush_(std::in_place, fd_.get()) {}

ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      fd_(std::move(other.fd_)),
      flush_(std::move(other.flush_)),
      written_(other.written_) {
  other.temporary_.clear();
  other.flush_.reset();
}

ReplacingFile& ReplacingFile::operator=(ReplacingFile&& other) noexcept {
  if (this != &other) {
    discard();
    target_ = std::move(other.target_);
    temporary_ = std::move(other.temporary_);
    fd_ = std::move(other.fd_);
    flush_ = std::move(other.flush_);
    written_ = other.written_;
    other.temporary_.clear();
    other.flush_.reset();
  }
  return *this;
}

ReplacingFile::~ReplacingFile() { discard(); }

void ReplacingFile::discard() {
  flush_.reset();  // before the descriptor it flushes is closed
  fd_.reset();
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    temporary_.clear();
  }
}

std::expected<void, SysError> ReplacingFile::write(std::string_view bytes) {
  if (temporary_.empty()) return std::unexpected(SysError{EBADF});
  if (auto written = write_all(fd_.get(), bytes); !written) return written;
  // A large file goes to the disk while it is still written, so that the flush in `commit` has
  // only the last part left to wait for.
  written_ += bytes.size();
  flush_->written(written_);
  return {};
}

std::expected<void, SysError> ReplacingFile::commit() {
  if (temporary_.empty()) return std::unexpected(SysError{EBADF});
  auto flushed = flush_->finish();
  flush_.reset();
  if (!flushed) {
    discard();
    return flushed;
  }
  if (auto synced = sync_file(fd_.get()); !synced) {
    discard();
    return synced;
  }
  // close reports delayed write errors (NFS, quotas) that fsync may not have.
  if (::close(fd_.release()) != 0 && errno != EINTR) {
    SysError error = SysError::last();
    discard();
    return std::unexpected(error);
  }
  if (auto renamed = rename_file(temporary_, target_); !renamed) {
    discard();
    return renamed;
  }
  temporary_.clear();
  std::filesystem::path folder = target_.parent_path();
  return sync_folder(folder.empty() ? std::filesystem::path(".") : folder);
}

std::expected<void, SysError> replace_file_with(const std::filesystem::path& target, std::string_view bytes) {
  std::expected<ReplacingFile, SysError> file = ReplacingFile::create(target);
  if (!file) return std::unexpected(file.error());
  if (auto written = file->write(bytes); !written) return written;
  return file->commit();
}

}  // namespace qorv::platform
