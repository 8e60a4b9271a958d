#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/sys_error.h"

namespace qorv {

// The object a file or slicer command fails with: `code` and `message`, both text. A server error
// object passed on unchanged is also a command error (with the server's code and extra keys, in
// the server's order).
using CommandError = nlohmann::ordered_json;

CommandError command_error(std::string_view code, std::string_view message);
// Code "internal": every failure on the program's side.
CommandError internal_error(std::string message);
CommandError internal_error_from_str(std::string_view message);

// A file that now exists: `bytes`, `folder`, `name` and, only when given, `warning`, in this order.
nlohmann::ordered_json saved_file_json(const std::filesystem::path& path, std::uint64_t bytes,
                                       const std::optional<std::string>& warning);

// Why a file could not be written, as far as the user needs to know.
enum class SaveErrorKind { not_found, permission_denied, read_only, storage_full, quota_exceeded,
                           connection_reset, unexpected_end, other };

// An I/O error: a system error, or one whose kind is known directly (a download that broke off).
struct SaveError {
  SaveErrorKind kind = SaveErrorKind::other;
  static SaveError from_system(platform::SysError error);
};

// "Could not save {path}. {hint}", the hint chosen by the error's kind.
std::string save_error_message(const std::filesystem::path& path, SaveError error);

}  // namespace qorv
