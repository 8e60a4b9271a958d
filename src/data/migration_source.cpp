/*
 * Finds the folder from which earlier data is still to be copied. Paths are compared purely by
 * their components, so links and ".." are not resolved.
 */
#include "data/migration_source.h"

#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "platform/sys_error.h"
#include "text.h"

namespace qorv {

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> components_as_written(const fs::path& path) {
  std::vector<fs::path> parts;
  for (const fs::path& part : path) {
    // An empty element stands for a trailing separator.
    if (part.empty()) continue;
    // "/a//b/./c/" becomes "/", "a", "b", "c", while "./a" keeps its leading "." and differs from
    // "a".
    if (part == "." && !parts.empty()) continue;
    parts.push_back(part);
  }
  return parts;
}

}  // namespace

bool same_path_as_written(const fs::path& a, const fs::path& b) {
  return components_as_written(a) == components_as_written(b);
}

std::expected<std::optional<fs::path>, std::string> find_migration_source(const fs::path& folder,
                                                                          std::optional<fs::path> home) {
  const bool other_home = home && !same_path_as_written(*home, folder);
  std::error_code error;
  if (other_home && fs::is_directory(*home, error)) return home;

  const fs::path marker = folder / ".copying";
  const fs::file_status status = fs::symlink_status(marker, error);
  // Tested before the error code, which may also be set for a missing file. The status does not
  // follow links, so a dangling link counts as a marker.
  if (status.type() == fs::file_type::not_found) return std::nullopt;
  if (error) {
    return std::unexpected(
        fmt::format("Cannot check {}: {}", display_text(marker), platform::SysError{error.value()}.text()));
  }
  if (other_home) return home;
  return std::unexpected(fmt::format("Cannot verify the interrupted copy in {} without the original home folder path.",
                                     display_text(marker)));
}

}  // namespace qorv
