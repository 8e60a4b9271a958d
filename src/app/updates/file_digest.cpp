/*
 * Opens the file and hashes it through its descriptor, turning a system error from either step
 * into an UpdateError.
 */
#include "app/updates/file_digest.h"

#include "file_helpers.h"
#include "platform/files.h"
#include "platform/update_files.h"

namespace qorv {

std::expected<std::string, UpdateError> sha256_of_path(const std::filesystem::path& path) {
  auto fd = platform::open_for_reading(path);
  if (!fd) return std::unexpected(UpdateError::from_sys(fd.error()));
  auto digest = sha256_file(fd->get());
  if (!digest) return std::unexpected(UpdateError::from_sys(digest.error()));
  return *digest;
}

}  // namespace qorv
