/*
 * Builds the JSON objects that file commands answer with, and turns system error numbers into
 * advice for the user. An errno value is first reduced to a kind, and the kind alone then picks
 * the hint, so several errors can share one sentence.
 */
#include "app/saving/command_error.h"

#include <cerrno>

#include <fmt/format.h>

#include "text.h"

namespace qorv {

CommandError command_error(std::string_view code, std::string_view message) {
  // Each inner pair starts with a string, so the JSON library builds an object, not an array:
  // {"code":"internal","message":"..."}.
  return CommandError{{"code", std::string(code)}, {"message", std::string(message)}};
}

CommandError internal_error(std::string message) { return command_error("internal", message); }

CommandError internal_error_from_str(std::string_view message) { return command_error("internal", message); }

nlohmann::ordered_json saved_file_json(const std::filesystem::path& path, std::uint64_t bytes,
                                       const std::optional<std::string>& warning) {
  nlohmann::ordered_json result = nlohmann::ordered_json::object();
  result["bytes"] = bytes;
  // The root alone has no parent folder (its parent_path would be itself).
  result["folder"] = path.has_relative_path() ? display_text(path.parent_path()) : std::string();
  // File names on disk may hold bytes that are not UTF-8, which the JSON library refuses to
  // serialise by default. For "/a/b.stl" the name is "b.stl" and the folder comes from "/a".
  result["name"] = lossy_utf8(path.filename().string());
  if (warning) result["warning"] = *warning;
  return result;
}

// ENOTDIR joins ENOENT because a path component that is no folder also means the destination
// folder does not exist. No errno maps to unexpected_end; code that sees a download break off sets
// that kind itself.
SaveError SaveError::from_system(platform::SysError error) {
  switch (error.code) {
    case ENOENT:
    case ENOTDIR:
      return {SaveErrorKind::not_found};
    case EACCES:
    case EPERM:
      return {SaveErrorKind::permission_denied};
    case EROFS:
      return {SaveErrorKind::read_only};
    case ENOSPC:
      return {SaveErrorKind::storage_full};
    case EDQUOT:
      return {SaveErrorKind::quota_exceeded};
    case ECONNRESET:
      return {SaveErrorKind::connection_reset};
    default:
      return {SaveErrorKind::other};
  }
}

namespace {

std::string_view hint_for(SaveErrorKind kind) {
  switch (kind) {
    case SaveErrorKind::not_found:
      return "Choose an existing folder.";
    case SaveErrorKind::permission_denied:
    case SaveErrorKind::read_only:
      return "Choose a writable folder.";
    case SaveErrorKind::storage_full:
    case SaveErrorKind::quota_exceeded:
      return "Free space on the drive or choose a different drive.";
    case SaveErrorKind::connection_reset:
    case SaveErrorKind::unexpected_end:
      return "The download was interrupted. Download it again.";
    case SaveErrorKind::other:
      break;
  }
  // Reached for `other` only, since the remaining kinds return inside the switch.
  return "Check that the folder is writable and the drive has enough free space.";
}

}  // namespace

std::string save_error_message(const std::filesystem::path& path, SaveError error) {
  return fmt::format("Could not save {}. {}", display_text(path), hint_for(error.kind));
}

}  // namespace qorv
