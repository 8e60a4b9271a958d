#include "platform/replacing_file.h"

#include <cerrno>
#include <string>
#include <vector>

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
std::expected<std::string, SysError> temporary_name(const std::string& target) {
  std::expected<std::string, SysError> suffix = random_alphanumeric(8);
  if (!suffix) return std::unexpected(suffix.error());
  std::string base = target;
  if (base.size() > longest_name - added_length) {
    std::size_t cut = longest_name - added_length;
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
    base.resize(cut);
  }
  return "." + base + "." + *suffix + ".part";
}

// As many links as the kernel itself follows in one path (MAXSYMLINKS).
constexpr int most_links = 40;

// The text of the link open as `link` (O_PATH | O_NOFOLLOW), read through that descriptor so that
// it is the text of the very link whose owner was checked.
std::expected<std::string, SysError> link_text(int link, std::size_t size) {
  std::string text(size + 1, '\0');
  for (;;) {
    const ssize_t got = ::readlinkat(link, "", text.data(), text.size());
    if (got < 0) return std::unexpected(SysError::last());
    // A link that grew since its size was read fills the buffer: read it again with more room.
    if (static_cast<std::size_t>(got) < text.size()) {
      text.resize(static_cast<std::size_t>(got));
      return text;
    }
    text.resize(text.size() * 2);
  }
}

// The names of `path` from its start, without empty names and "."; ".." stays.
void push_names(const std::filesystem::path& path, std::vector<std::string>& names) {
  std::vector<std::string> ahead;
  for (const std::filesystem::path& part : path.relative_path()) {
    if (!part.empty() && part != ".") ahead.push_back(part.string());
  }
  names.insert(names.end(), ahead.rbegin(), ahead.rend());
}

std::expected<UniqueFd, SysError> open_folder(int at, const char* name) {
  UniqueFd fd(::openat(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(SysError::last());
  return fd;
}

// A link that another local user owns may have been planted anywhere a user can write (/tmp), to
// lead a save to one of this user's files. Only the user's own links and the system's are followed.
bool trusted_link(const struct stat& link) { return link.st_uid == ::geteuid() || link.st_uid == 0; }

// Where the file that `chosen` finally stands for lies: its folder, held open, and its name there,
// with the status of what is there (none when nothing is). Links are followed the way the kernel
// follows them (a relative link from its own folder, links that stand as folders too), but every
// name is opened without following, relative to the folder before it, so that what was checked is
// what is used.
struct FinalName {
  UniqueFd folder;
  std::filesystem::path folder_path;  // for the names that `target` and `temporary` show
  std::string name;
  std::optional<struct stat> found;
};

std::expected<FinalName, SysError> final_name(const std::filesystem::path& chosen) {
  FinalName final;
  final.folder_path = chosen.is_absolute() ? std::filesystem::path("/") : std::filesystem::path();
  auto folder = open_folder(AT_FDCWD, chosen.is_absolute() ? "/" : ".");
  if (!folder) return std::unexpected(folder.error());
  final.folder = std::move(*folder);
  std::vector<std::string> names;  // the names still to walk, the next one last
  push_names(chosen, names);
  if (names.empty()) return std::unexpected(SysError{EISDIR});
  int links = 0;
  for (;;) {
    const std::string name = std::move(names.back());
    names.pop_back();
    const bool last = names.empty();
    if (name == "..") {
      if (last) return std::unexpected(SysError{EISDIR});
      auto parent = open_folder(final.folder.get(), "..");
      if (!parent) return std::unexpected(parent.error());
      final.folder = std::move(*parent);
      // The folders walked so far are no links, so the parent by name is the parent on disk.
      const std::filesystem::path& path = final.folder_path;
      final.folder_path = path.empty() || path.filename() == ".." ? path / ".." : path.parent_path();
      continue;
    }
    UniqueFd entry(::openat(final.folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!entry) {
      if (errno == ENOENT && last) {
        final.name = name;
        return final;
      }
      return std::unexpected(SysError::last());
    }
    struct stat info {};
    if (::fstat(entry.get(), &info) != 0) return std::unexpected(SysError::last());
    if (S_ISLNK(info.st_mode)) {
      if (!trusted_link(info)) return std::unexpected(SysError{EACCES});
      if (++links > most_links) return std::unexpected(SysError{ELOOP});
      std::expected<std::string, SysError> text = link_text(entry.get(), static_cast<std::size_t>(info.st_size));
      if (!text) return std::unexpected(text.error());
      if (text->empty()) return std::unexpected(SysError{ENOENT});
      const std::filesystem::path named(*text);
      if (named.is_absolute()) {
        auto root = open_folder(AT_FDCWD, "/");
        if (!root) return std::unexpected(root.error());
        final.folder = std::move(*root);
        final.folder_path = "/";
      }
      push_names(named, names);
      // A link to "/" or "." names its folder itself: a folder, which no file can replace.
      if (names.empty()) return std::unexpected(SysError{EISDIR});
      continue;
    }
    if (last) {
      final.name = name;
      final.found = info;
      return final;
    }
    if (!S_ISDIR(info.st_mode)) return std::unexpected(SysError{ENOTDIR});
    final.folder = std::move(entry);
    final.folder_path /= name;
  }
}

// Whether the effective user may write the file, as the system decides it (permission bits,
// access lists, capabilities). Other failures (a running executable) do not stop a replacement.
std::expected<void, SysError> check_writable(int folder, const std::string& name) {
  if (::faccessat(folder, name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0) return {};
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
  std::expected<FinalName, SysError> target = final_name(chosen);
  if (!target) return std::unexpected(target.error());
  const std::optional<struct stat>& existing = target->found;
  const bool replaces_file = existing && S_ISREG(existing->st_mode);
  if (replaces_file) {
    if (auto writable = check_writable(target->folder.get(), target->name); !writable)
      return std::unexpected(writable.error());
  }
  // Only the user's own file hands on its mode and group: those of another user's file were
  // chosen by that user (0666 in a folder open to all), so its replacement is a new file.
  const bool takes_over = replaces_file && existing->st_uid == ::geteuid();
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::expected<std::string, SysError> temporary = temporary_name(target->name);
    if (!temporary) return std::unexpected(temporary.error());
    // In place of an existing file the new one starts private and then takes that file's mode, so
    // that the bytes of a private file are never readable by others on their way.
    const mode_t mode = takes_over ? 0600 : 0666;
    int fd;
    do {
      fd = ::openat(target->folder.get(), temporary->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return std::unexpected(SysError::last());
    ReplacingFile file(std::move(target->folder), target->folder_path, std::move(target->name), std::move(*temporary),
                       UniqueFd(fd));
    if (takes_over) {
      if (auto taken = take_over_mode(file.fd_.get(), *existing); !taken) return std::unexpected(taken.error());
    }
    return file;
  }
  return std::unexpected(SysError{EEXIST});
}

ReplacingFile::ReplacingFile(UniqueFd folder, const std::filesystem::path& folder_path, std::string name,
                             std::string temporary_name, UniqueFd fd)
    : folder_(std::move(folder)),
      name_(std::move(name)),
      temporary_name_(std::move(temporary_name)),
      target_(folder_path / name_),
      temporary_(folder_path / temporary_name_),
      fd_(std::move(fd)),
      flush_(std::in_place, fd_.get()) {}

ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : folder_(std::move(other.folder_)),
      name_(std::move(other.name_)),
      temporary_name_(std::move(other.temporary_name_)),
      target_(std::move(other.target_)),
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
    folder_ = std::move(other.folder_);
    name_ = std::move(other.name_);
    temporary_name_ = std::move(other.temporary_name_);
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
    ::unlinkat(folder_.get(), temporary_name_.c_str(), 0);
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
  // Within the folder held open since `create`: a folder of the path renamed or replaced by a
  // link since then does not move the file elsewhere.
  if (::renameat(folder_.get(), temporary_name_.c_str(), folder_.get(), name_.c_str()) != 0) {
    SysError error = SysError::last();
    discard();
    return std::unexpected(error);
  }
  temporary_.clear();
  UniqueFd folder(::openat(folder_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return std::unexpected(SysError::last());
  return sync_file(folder.get());
}

std::expected<void, SysError> replace_file_with(const std::filesystem::path& target, std::string_view bytes) {
  std::expected<ReplacingFile, SysError> file = ReplacingFile::create(target);
  if (!file) return std::unexpected(file.error());
  if (auto written = file->write(bytes); !written) return written;
  return file->commit();
}

}  // namespace qorv::platform
