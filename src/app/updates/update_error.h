#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "platform/sys_error.h"

namespace qorv {

// What callers of the updater tell apart: a download that failed its size or digest check, an
// installed executable that changed while an update was staged, a name that could not be made
// unique, and everything else.
enum class UpdateErrorKind { invalid_data, resource_busy, already_exists, other };

// A failure of an update operation: its kind and the text shown or logged.
struct UpdateError {
  UpdateErrorKind kind = UpdateErrorKind::other;
  std::string text;

  static UpdateError other(std::string text) { return {UpdateErrorKind::other, std::move(text)}; }
  // A system error keeps the system's text; no system error counts as invalid data or busy.
  static UpdateError system(const platform::SysError& error) {
    return {UpdateErrorKind::other, error.text()};
  }
};

template <typename T>
using UpdateResult = std::expected<T, UpdateError>;

// SHA-256 of the file at `path` as 64 lower-case hexadecimal characters.
UpdateResult<std::string> sha256_of_path(const std::filesystem::path& path);

}  // namespace qorv
