#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// What the page may read of a dropped or handed-over file: the most bytes by kind of file, and
// the texts with which a drop is refused.
namespace qorv {

inline constexpr std::string_view drop_again_text = "Drop the file again.";
inline constexpr std::string_view drop_local_file_text = "Drop a local file.";
inline constexpr std::string_view drop_one_file_text = "Drop one file at a time.";
inline constexpr std::string_view drop_regular_file_text = "Drop a regular file.";
inline constexpr std::string_view unsupported_drop_text =
    "Drop an STL or OBJ mesh, a STEP solid, an SVG or DXF sketch, or a .qorv project.";

// The most bytes the page may read of `file`: on the catalog any file up to 32 MiB; elsewhere
// by the extension (ASCII letters in any case): meshes 16 MiB, solids 8 MiB, sketches 256 KiB,
// projects 100 MiB. None for a file the page does not take there.
std::optional<std::uint64_t> dropped_file_limit(const std::filesystem::path& file, bool catalog);

// "Choose a file up to N MiB." (whole MiB, rounded down) for a limit of at least 1 MiB, else the
// same in KiB.
std::string size_limit_message(std::uint64_t limit);

// The last component of a path that names something inside a folder ("/a/b.stl" -> "b.stl");
// none for a root, "..", or an empty path.
std::optional<std::filesystem::path> final_component(const std::filesystem::path& path);

}  // namespace qorv
