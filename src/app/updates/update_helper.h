#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/updates/file_digest.h"
#include "app/updates/update_error.h"
#include "platform/sys_error.h"

// The update helper: the recovery copy in a previous-version folder, started at exit with
// "--finish-desktop-update", replaces the installed executable with the staged build, starts it
// when asked, and rolls back from itself when the new build cannot be started.
namespace qorv {

inline constexpr std::string_view finish_update_flag = "--finish-desktop-update";

// What the helper needs to start a version again.
struct RestartRequest {
  std::filesystem::path installed;
  std::filesystem::path data_folder;
  // The application's own arguments.
  std::vector<std::string> args;
};

// The helper's command line after the program name.
std::vector<std::string> helper_arguments(unsigned app_pid, std::string_view new_sha256,
                                          std::string_view installed_sha256, bool restart,
                                          const std::filesystem::path& data_folder,
                                          std::span<const std::string> app_args);

// The helper's reading of its command line (after the program name).
struct HelperCall {
  unsigned pid = 0;
  std::string new_sha256;
  std::string installed_sha256;
  bool restart = false;
  std::filesystem::path data_folder;
  std::vector<std::string> app_args;
};

// None when an argument is missing or malformed ("Invalid update handoff.").
std::optional<HelperCall> parse_helper_arguments(std::span<const std::string> args);

// The helper mode: `args` is the whole command line after the program name, starting with
// "--finish-desktop-update". Returns the process's exit code: 0 on success, 1 after a failure,
// which has been shown to the user.
int run_update_helper(std::span<const std::string> args);

// Waits up to `limit` for the application's process to end; one that is already gone has ended.
std::expected<void, UpdateError> wait_for_app_exit(unsigned pid,
                                     std::chrono::milliseconds limit = std::chrono::seconds(30));

// Checks the three files, puts `next` in place of the installed executable and, when asked,
// starts it; rolls back when it cannot be started. A failure comes back already reported.
std::expected<void, UpdateError> finish_update(const std::filesystem::path& installed,
                                 const std::filesystem::path& recovery,
                                 std::string_view installed_sha256, std::string_view new_sha256,
                                 bool restart, const RestartRequest& request);

// Writes the failure to "update-error.log" beside the recovery copy, restarts the verified
// version when a restart was asked, and returns the text to show.
UpdateError report_update_failure(const std::filesystem::path& installed,
                                  const std::filesystem::path& recovery,
                                  std::string_view installed_sha256, bool restart,
                                  const RestartRequest& request, const UpdateError& error);

// Nothing when the wait succeeded; otherwise the reported wait failure.
std::expected<void, UpdateError> report_wait_failure(const std::expected<void, UpdateError>& wait,
                                       const std::filesystem::path& installed,
                                       const std::filesystem::path& recovery,
                                       std::string_view installed_sha256, bool restart,
                                       const RestartRequest& request);

// Starts `program` without waiting for it, with standard input from the null device. A program
// other than the installed executable runs as a recovery copy: QORV_HOME and
// QORV_RECOVERY_INSTALL are added to its environment.
std::expected<void, platform::SysError> restart_version(const std::filesystem::path& program,
                                                        const std::filesystem::path& installed,
                                                        const std::filesystem::path& data_folder,
                                                        std::span<const std::string> args);

// True when `path` is a regular file (not a folder, not a link) whose SHA-256 is `expected`.
bool matches_sha256(const std::filesystem::path& path, std::string_view expected);

// Whether `text` is exactly 64 characters of 0-9 and a-f.
bool is_lower_hex_sha256(std::string_view text);

}  // namespace qorv
