/*
 * Answers from the mount flags that statvfs returns, without attempting a write.
 */
#include "platform/volume.h"

#include <sys/statvfs.h>

namespace qorv::platform {

bool volume_is_read_only(const std::filesystem::path& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return false;
  return (info.f_flag & ST_RDONLY) != 0;
}

}  // namespace qorv::platform
