#include "support/file_modes.h"

#include <sys/stat.h>

namespace qorv::test {

ScopedUmask::ScopedUmask(mode_t mask) : old_mask_(::umask(mask)) {}

ScopedUmask::~ScopedUmask() { ::umask(old_mask_); }

int permission_bits(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return -1;
  return static_cast<int>(info.st_mode & 07777);
}

}  // namespace qorv::test
