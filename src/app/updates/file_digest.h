#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "app/updates/update_error.h"

namespace qorv {

// SHA-256 of the file at `path` as 64 lower-case hexadecimal characters.
std::expected<std::string, UpdateError> sha256_of_path(const std::filesystem::path& path);

}  // namespace qorv
