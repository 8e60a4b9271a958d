/*
 * Brings the paths of a later launch into a form that can be compared with this window's. Joining
 * works on the text alone; the canonical form is then tried on top of it, and where the file
 * system cannot give one the textual form stands, so a path that does not exist can still be
 * compared.
 */
#include "instance/launch_paths.h"

#include <system_error>

#include "text.h"

namespace qorv {

std::filesystem::path join_normalized(const std::filesystem::path& base, const std::filesystem::path& path) {
  const std::filesystem::path joined = base / path;
  std::filesystem::path out;
  for (const auto& component : joined) {
    // A trailing slash gives an empty last component; appending it would make "/a/b/" differ from
    // "/a/b".
    if (component == "." || component.empty()) continue;
    out /= component;
  }
  return out;
}

std::filesystem::path join_launch_path(const std::filesystem::path& base, const std::filesystem::path& path) {
  std::filesystem::path normalized = join_normalized(base, path);
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::canonical(normalized, error);
  return error ? normalized : canonical;
}

std::optional<std::filesystem::path> find_program_path(const std::filesystem::path& path) {
  // Programs here carry no suffix, so no suffix is tried.
  std::error_code error;
  if (!path.empty() && std::filesystem::is_regular_file(path, error)) return path;
  return std::nullopt;
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code error_a, error_b;
  const auto canonical_a = std::filesystem::canonical(a, error_a);
  const auto canonical_b = std::filesystem::canonical(b, error_b);
  if (!error_a && !error_b) return canonical_a == canonical_b;
  return a == b;
}

std::vector<std::string> absolutize_project_arguments(const std::vector<std::string>& args,
                                                      const std::filesystem::path& base) {
  constexpr std::string_view joined_prefix = "--project=";
  std::vector<std::string> out;
  out.reserve(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& entry = args[i];
    // A "--project" at the very end has no value to join and is copied unchanged by the last
    // branch.
    if (entry == "--project" && i + 1 < args.size()) {
      out.push_back(entry);
      // Stepping i here consumes the value, so a value that itself reads "--project" is not taken
      // for a flag.
      out.push_back(join_launch_path(base, args[++i]).native());
    } else if (entry.size() > 9 && entry.starts_with(joined_prefix) && is_valid_utf8(entry)) {
      // With base "/w", "--project=a" becomes "--project", "/w/a", so both spellings compare
      // equal.
      out.emplace_back("--project");
      out.push_back(join_launch_path(base, entry.substr(joined_prefix.size())).native());
    } else {
      out.push_back(entry);
    }
  }
  return out;
}

bool is_bare_program_name(const std::string& entry) {
  return !entry.empty() && entry.find('/') == std::string::npos && entry != "." && entry != "..";
}

}  // namespace qorv
