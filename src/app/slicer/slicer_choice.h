#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/saving/command_error.h"
#include "framework/app.h"

// The slicer the user chose for each printer: one small JSON file per printer in the
// application's local data folder, named after the SHA-256 of the page's printer key.
namespace qorv {

struct SlicerChoice {
  std::string target;          // the page's 3MF target key, stored as the page sent it
  std::filesystem::path path;  // the slicer's executable, absolute

  friend bool operator==(const SlicerChoice&, const SlicerChoice&) = default;
};

// "<local data folder>/slicers/<sha256 of the printer key>.json"; fails when the application's
// local data folder is unknown. Touches no file. Any thread.
std::expected<std::filesystem::path, CommandError> slicer_choice_path(const framework::App& app,
                                                                      std::string_view printer);
// The same below a given local data folder.
std::filesystem::path slicer_choice_file(const std::filesystem::path& local_data, std::string_view printer);

// A choice file's content in either accepted form: {"target": ..., "path": ...} (either order,
// other keys skipped) or ["target", "path"], with JSON white space around it; none for anything
// else.
std::optional<SlicerChoice> parse_slicer_choice(std::string_view bytes);
// The content written for a choice: compact JSON, `target` then `path`, no line feed. None when
// the path is not valid UTF-8 and so cannot be a JSON string.
std::optional<std::string> slicer_choice_text(const SlicerChoice& choice);

// The stored choice, none when the file does not exist. The file is never changed here. A FIFO
// or a folder in its place cannot be read; a device or a file above 1 MiB is bad content.
std::expected<std::optional<SlicerChoice>, CommandError> read_slicer_choice(const std::filesystem::path& file);
// Replaces the choice file whole (creating its folder), or leaves it as it was. A choice whose
// content would be above the 1 MiB that reading takes is not written.
std::expected<void, CommandError> write_slicer_choice(const std::filesystem::path& file, const SlicerChoice& choice);
// Forgets the choice; a missing file is no failure.
std::expected<void, CommandError> remove_slicer_choice(const std::filesystem::path& file);

// Whether `path` may be run as a slicer: absolute, free of NUL bytes, an existing regular file
// (links followed) that the user may execute.
std::expected<void, CommandError> check_slicer_path(const std::filesystem::path& path);

// The answer of the slicer commands: null, or {"target", "path"} in this order.
nlohmann::ordered_json slicer_choice_json(const std::optional<SlicerChoice>& choice);

}  // namespace qorv
