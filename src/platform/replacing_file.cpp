#include "platform/replacing_file.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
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

}  // namespace

std::expected<ReplacingFile, SysError> ReplacingFile::create(const std::filesystem::path& target) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::expected<std::filesystem::path, SysError> temporary = temporary_name(target);
    if (!temporary) return std::unexpected(temporary.error());
    int fd;
    do {
      fd = ::open(temporary->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return ReplacingFile(target, std::move(*temporary), UniqueFd(fd));
    if (errno != EEXIST) return std::unexpected(SysError::last());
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
