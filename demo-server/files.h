#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qorv::demo {

// Writes `bytes` to `target` through a new temporary file in the same folder, flushed and renamed
// over the target, so the target is either untouched or complete. Empty on success, else the
// system's error text.
std::string write_whole_file(const std::filesystem::path& target, std::string_view bytes);

// The whole content of a file; none when it cannot be read.
std::optional<std::string> read_whole_file(const std::filesystem::path& file);

// Copies each entry of `from` that `to` does not have yet into `to`, calling `before_entry` before
// each copy. Done once: a marker file in `to` remembers it. Failures end the copy quietly.
void copy_earlier_data(const std::filesystem::path& from, const std::filesystem::path& to,
                       const std::function<void()>& before_entry);

}  // namespace qorv::demo
