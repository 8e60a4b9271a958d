/*
 * Works on paths and sizes alone, without touching the disk. record_drop uses final_component to
 * name a file; the reader takes a file's limit from dropped_file_limit and words its refusal with
 * size_limit_message.
 */
#include "file_drop/drop_rules.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "text.h"

namespace qorv {

namespace {

constexpr std::uint64_t kib = 1024;
constexpr std::uint64_t mib = 1024 * kib;

struct KindLimit {
  std::string_view extension;
  std::uint64_t limit;
};

constexpr std::array<KindLimit, 7> limits_by_extension{{
    {"stl", 16 * mib},
    {"obj", 16 * mib},
    {"stp", 8 * mib},
    {"step", 8 * mib},
    {"svg", 256 * kib},
    {"dxf", 256 * kib},
    {"qorv", 100 * mib},
}};

constexpr std::uint64_t catalog_limit = 32 * mib;

std::string ascii_lower(std::string text) {
  // Only A to Z change, whatever the locale; the bytes of longer UTF-8 sequences stay as they are.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return text;
}

}  // namespace

std::optional<std::uint64_t> dropped_file_limit(const std::filesystem::path& file, bool catalog) {
  if (catalog) return catalog_limit;
  const std::string extension = file.extension().native();
  // A name ending in a dot has the extension ".", of size 1, and a name without one gives size 0;
  // both are refused.
  if (extension.size() < 2 || !is_valid_utf8(extension)) return std::nullopt;
  const std::string wanted = ascii_lower(extension.substr(1));
  for (const KindLimit& kind : limits_by_extension) {
    if (kind.extension == wanted) return kind.limit;
  }
  return std::nullopt;
}

std::string size_limit_message(std::uint64_t limit) {
  // 262144 bytes are under 1 MiB and give "256 KiB"; 8388608 give "8 MiB".
  if (limit >= mib) return fmt::format("Choose a file up to {} MiB.", limit / mib);
  return fmt::format("Choose a file up to {} KiB.", limit / kib);
}

std::optional<std::filesystem::path> final_component(const std::filesystem::path& path) {
  // Trailing separators and "." components do not name anything themselves: "/a/b/" and
  // "/a/b/." end in "b".
  std::optional<std::filesystem::path> last;
  // relative_path leaves out the root, so "/" has no parts and gives none.
  for (const std::filesystem::path& part : path.relative_path()) {
    if (part.empty() || part == ".") continue;
    last = part;
  }
  if (!last || *last == "..") return std::nullopt;
  return last;
}

}  // namespace qorv
