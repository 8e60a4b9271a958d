#pragma once

#include <sys/types.h>

#include <filesystem>

namespace qorv::test {

// Sets the process's umask for the lifetime of the object and restores the earlier one
// afterwards. The umask is process-wide: programs started meanwhile inherit it.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask);
  ~ScopedUmask();
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_mask_;
};

// The permission bits of what `path` names, links not followed; -1 when it cannot be examined.
int permission_bits(const std::filesystem::path& path);

}  // namespace qorv::test
