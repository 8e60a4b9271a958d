#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Path rules for comparing a later launch with this window. Nothing here creates or changes a
// file; the file system is only read.
namespace qorv {

// `path` joined to `base` (an absolute path stays as it is), rebuilt component by component:
// "." components dropped, ".." kept as they are.
std::filesystem::path join_normalized(const std::filesystem::path& base, const std::filesystem::path& path);

// join_normalized, then the canonical form when it can be had.
std::filesystem::path join_launch_path(const std::filesystem::path& base, const std::filesystem::path& path);

// The path when it names a file (links followed); otherwise none.
std::optional<std::filesystem::path> find_program_path(const std::filesystem::path& path);

// True when both name the same place: compared in canonical form when both can be made
// canonical, otherwise as given, component by component.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// The list with project paths made absolute against `base`: the entry after "--project" and the
// value of "--project=<path>" (which becomes the pair "--project", <path>).
std::vector<std::string> absolutize_project_arguments(const std::vector<std::string>& args,
                                                      const std::filesystem::path& base);

// True for a single plain path component: no root and no separator, not "." or "..".
bool is_bare_program_name(const std::string& entry);

}  // namespace qorv
