#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace qorv {

// The earlier home data folder whose data the server copies into `folder`: `home` when it is
// another folder that exists, or when `folder` holds the ".copying" marker of an interrupted copy.
// None when there is nothing to copy; a message when the marker cannot be examined or there is
// no home data folder to finish the copy from.
std::expected<std::optional<std::filesystem::path>, std::string> find_migration_source(
    const std::filesystem::path& folder, std::optional<std::filesystem::path> home);

// Whether two paths name the same place as written: compared component by component, with
// repeated separators, "." components (after the first) and a trailing separator not counting.
bool same_path_as_written(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace qorv
