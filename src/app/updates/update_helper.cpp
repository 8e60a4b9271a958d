/*
 * Carries out the handed-over update: the command line gives the digests and options,
 * locate_helper derives the two executable paths, and after the app has exited finish_update
 * renames the staged file over the installed one. SHA-256 digests decide which file holds which
 * version, and they are checked before the swap and again before a rollback. Once the paths are
 * known, a failure goes through report_update_failure, which logs it, may start a verified
 * previous version and returns the text that run_update_helper shows. The wait has to come first,
 * because the swap replaces the executable the app was started from.
 */
#include "app/updates/update_helper.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "app/start_error.h"
#include "app/updates/pending_update.h"
#include "file_helpers.h"
#include "platform/executable.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/process_exit_wait.h"
#include "platform/update_files.h"
#include "text.h"

namespace qorv {

namespace {

namespace fs = std::filesystem;

// Used both for a malformed command line and for a helper that runs from an unexpected place.
const UpdateError invalid_handoff = UpdateError::other("Invalid update handoff.");

fs::path beside(const fs::path& recovery, std::string_view name) {
  return recovery.parent_path() / name;
}

// Reads a decimal process id that must fit 32 bits. "+42" gives 42, while "", "+", "-1", "4 2" and
// 4294967296 give none.
std::optional<unsigned> parse_pid(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  // from_chars does not accept a plus sign, so one is dropped here; a second one fails the digit
  // check.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The helper's own executable (the recovery copy) and the installed executable it replaces.
struct HelperLocation {
  fs::path recovery;
  fs::path installed;
};

// Derives both paths from where this process runs, so the command line cannot name another target.
// With the helper at apps/P1/qorv, where P1 begins with previous_version_prefix, the installed
// path is apps/qorv. The two executables must therefore share one file name.
std::optional<HelperLocation> locate_helper() {
  const auto own = platform::own_executable_path();
  if (!own) return std::nullopt;
  std::error_code error;
  // Links are resolved first, so the folder tests below look at the real place of the file.
  const fs::path recovery = fs::canonical(*own, error);
  if (error || !recovery.has_filename()) return std::nullopt;
  const fs::path folder = recovery.parent_path();
  const std::string folder_name = folder.filename().native();
  if (!fs::is_directory(folder, error) || !is_valid_utf8(folder_name) ||
      !folder_name.starts_with(previous_version_prefix))
    return std::nullopt;
  const fs::path above = folder.parent_path();
  // The parent of a root folder is that root itself, so equality means there is no folder above.
  if (above == folder || !fs::is_directory(above, error)) return std::nullopt;
  return HelperLocation{recovery, above / recovery.filename()};
}

// A rename changes the folder's entries, not the file's contents, so the folder is what gets
// synced.
std::expected<void, UpdateError> sync_parent(const fs::path& file) {
  if (auto synced = platform::sync_folder(file.parent_path()); !synced)
    return std::unexpected(UpdateError::from_sys(synced.error()));
  return {};
}

// Copies the recovery copy back over the installed executable, which holds the new build.
std::expected<void, UpdateError> roll_back(const fs::path& installed, const fs::path& recovery,
                             std::string_view installed_sha256, std::string_view new_sha256) {
  // The copy is built beside the recovery file and verified there, so the installed path is
  // touched only by the final rename and the recovery copy itself stays in place.
  auto temp = platform::create_temp_file(recovery.parent_path());
  if (!temp) return std::unexpected(UpdateError::from_sys(temp.error()));
  bool keep_temp = false;
  auto result = [&]() -> std::expected<void, UpdateError> {
    auto source = platform::open_for_reading(recovery);
    if (!source) return std::unexpected(UpdateError::from_sys(source.error()));
    if (auto copied = platform::copy_file_over(source->get(), temp->fd.get()); !copied)
      return std::unexpected(UpdateError::from_sys(copied.error()));
    if (auto synced = platform::sync_file(temp->fd.get()); !synced)
      return std::unexpected(UpdateError::from_sys(synced.error()));
    // Closed before the file is hashed by path and renamed.
    temp->fd.reset();
    // The fresh copy must be the old version and the installed file must still be the new build;
    // an executable that something else has changed meanwhile is not overwritten.
    if (!matches_sha256(temp->path, installed_sha256) || !matches_sha256(installed, new_sha256))
      return std::unexpected(UpdateError::other("The installed app or recovery copy changed."));
    // The name "next" is free again here, since finish_update has already renamed the staged build
    // away from it.
    const fs::path next = beside(recovery, "next");
    if (auto renamed = platform::rename_file(temp->path, next); !renamed)
      return std::unexpected(UpdateError::from_sys(renamed.error()));
    // The temporary name no longer exists after the rename, so the clean-up below has nothing to
    // remove. If the next rename fails, the verified copy stays as "next".
    keep_temp = true;
    if (auto renamed = rename_with_retries(next, installed); !renamed)
      return std::unexpected(UpdateError::from_sys(renamed.error()));
    return sync_parent(installed);
  }();
  if (!keep_temp) {
    std::error_code ignored;
    fs::remove(temp->path, ignored);
  }
  return result;
}

// Best effort: a log that cannot be written does not change the outcome, as the caller still holds
// the text.
void write_error_log(const fs::path& recovery, std::string_view text) {
  auto file = platform::create_new_file(beside(recovery, "update-error.log"));
  if (!file) return;  // an earlier report stays as it is
  if (platform::write_all(file->get(), text)) (void)platform::sync_file(file->get());
}

}  // namespace

// Reads by position what helper_arguments writes: flag, process id, new digest, installed digest,
// restart, data folder, then the app's own arguments. The two functions must change together.
std::optional<HelperCall> parse_helper_arguments(std::span<const std::string> args) {
  if (args.size() < 6) return std::nullopt;
  HelperCall call;
  const auto pid = parse_pid(args[1]);
  if (!pid) return std::nullopt;
  call.pid = *pid;
  if (!is_valid_utf8(args[2])) return std::nullopt;
  call.new_sha256 = args[2];
  if (!is_lower_hex_sha256(args[3])) return std::nullopt;
  call.installed_sha256 = args[3];
  if (args[4] == "true") {
    call.restart = true;
  } else if (args[4] != "false") {
    return std::nullopt;
  }
  call.data_folder = fs::path(args[5]);
  // The size check above makes this range valid; exactly six arguments leave app_args empty.
  call.app_args.assign(args.begin() + 6, args.end());
  return call;
}

bool is_lower_hex_sha256(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The order is the contract with parse_helper_arguments, and the restart flag must be spelled
// "true" or "false", as no other word is accepted there.
std::vector<std::string> helper_arguments(unsigned app_pid, std::string_view new_sha256,
                                          std::string_view installed_sha256, bool restart,
                                          const fs::path& data_folder,
                                          std::span<const std::string> app_args) {
  std::vector<std::string> args{std::string(finish_update_flag), std::to_string(app_pid),
                                std::string(new_sha256), std::string(installed_sha256),
                                restart ? "true" : "false", data_folder.native()};
  args.insert(args.end(), app_args.begin(), app_args.end());
  return args;
}

bool matches_sha256(const fs::path& path, std::string_view expected) {
  std::error_code error;
  // symlink_status does not follow a link, so a link to a matching file is still refused. A
  // missing or unreadable file also gives false, which means "not verified" rather than
  // "different".
  const auto status = fs::symlink_status(path, error);
  if (error || status.type() != fs::file_type::regular) return false;
  const auto digest = sha256_of_path(path);
  return digest && *digest == expected;
}

std::expected<void, platform::SysError> restart_version(const fs::path& program,
                                                        const fs::path& installed,
                                                        const fs::path& data_folder,
                                                        std::span<const std::string> args) {
  platform::SpawnOptions options;
  options.program = program;
  options.args.assign(args.begin(), args.end());
  options.stdin_handle = platform::Stdio::null_device();
  // A plain restart of the installed executable sets no environment here; only a recovery copy has
  // to be told its data folder and the path it stands in for.
  if (program != installed) {
    options.environment = platform::environment_with(
        platform::current_environment(),
        {{"QORV_HOME", data_folder.native()}, {"QORV_RECOVERY_INSTALL", installed.native()}});
  }
  auto started = platform::spawn(options);
  if (!started) return std::unexpected(started.error());
  return {};
}

// Looks for the old version by digest, first at the installed path and then at the recovery copy.
// After a failed rollback the installed file may still hold the new build, so the recovery copy is
// the one named and started.
UpdateError report_update_failure(const fs::path& installed, const fs::path& recovery,
                                  std::string_view installed_sha256, bool restart,
                                  const RestartRequest& request, const UpdateError& error) {
  std::optional<fs::path> verified;
  if (matches_sha256(installed, installed_sha256)) {
    verified = installed;
  } else if (matches_sha256(recovery, installed_sha256)) {
    verified = recovery;
  }
  std::string text =
      verified ? fmt::format("{} The verified previous version is at {}.", error.text,
                             display_text(*verified))
               : fmt::format("{} No verified previous version remains at {} or {}.", error.text,
                             display_text(installed), display_text(recovery));
  // Written before the restart, so the report exists before another version runs. A restart
  // failure is added only to the returned text, not to the log.
  write_error_log(recovery, text);
  // Without a verified file nothing is started, even when a restart was asked for.
  if (restart && verified) {
    if (auto started = restart_version(*verified, request.installed, request.data_folder,
                                       request.args);
        !started) {
      text = fmt::format("{} Could not restart it: {}", text, started.error().text());
    }
  }
  return UpdateError::other(std::move(text));
}

std::expected<void, UpdateError> wait_for_app_exit(unsigned pid, std::chrono::milliseconds limit) {
  const auto waited = platform::wait_for_process_exit(pid, limit);
  if (!waited) return std::unexpected(UpdateError::from_sys(waited.error()));
  // A wait that ended in any state but exited is an error, so the swap never begins on a time-out.
  if (*waited != platform::ProcessWait::exited)
    return std::unexpected(UpdateError::other("The app did not exit."));
  return {};
}

std::expected<void, UpdateError> report_wait_failure(const std::expected<void, UpdateError>& wait, const fs::path& installed,
                                       const fs::path& recovery, std::string_view installed_sha256,
                                       bool restart, const RestartRequest& request) {
  // Passing a success through lets run_update_helper test the wait and its reporting in one
  // expression.
  if (wait) return {};
  return std::unexpected(
      report_update_failure(installed, recovery, installed_sha256, restart, request, wait.error()));
}

std::expected<void, UpdateError> finish_update(const fs::path& installed, const fs::path& recovery,
                                 std::string_view installed_sha256, std::string_view new_sha256,
                                 bool restart, const RestartRequest& request) {
  const fs::path next = beside(recovery, "next");
  const fs::path marker = beside(recovery, "update-in-progress");
  // An empty result means success here; an error is reported once, after the lambda has ended.
  auto failure = [&]() -> std::optional<UpdateError> {
    // All three files are checked before anything is changed. The recovery copy counts too,
    // because a later rollback would be made from it.
    if (!matches_sha256(next, new_sha256) || !matches_sha256(recovery, installed_sha256) ||
        !matches_sha256(installed, installed_sha256))
      return UpdateError::other("The update or the installed app changed.");
    if (auto renamed = rename_with_retries(next, installed); !renamed)
      return UpdateError::from_sys(renamed.error());
    (void)sync_parent(installed);
    if (restart) {
      auto started = restart_version(installed, request.installed, request.data_folder,
                                     request.args);
      if (!started) {
        const std::string start_error = started.error().text();
        // Only a failed start leads to a rollback. Both texts are kept when the rollback fails as
        // well, so the first cause is not lost.
        if (auto rolled = roll_back(installed, recovery, installed_sha256, new_sha256); !rolled)
          return UpdateError::other(
              fmt::format("{} Rollback failed: {}", start_error, rolled.error().text));
        // A successful rollback is still a failed update: returning the start error makes
        // report_update_failure find the old version at the installed path and start it again.
        return UpdateError::other(start_error);
      }
    }
    return std::nullopt;
  }();
  if (!failure) {
    std::error_code ignored;
    // Reached only on success, so after a failure the marker stays beside the recovery copy. An
    // error in removing it does not undo the update.
    fs::remove(marker, ignored);
    return {};
  }
  return std::unexpected(
      report_update_failure(installed, recovery, installed_sha256, restart, request, *failure));
}

// Errors from the wait and from finish_update have already been logged, so they are only shown
// here. An invalid handoff is shown without a log or a restart, because the call or the paths are
// not known.
int run_update_helper(std::span<const std::string> args) {
  auto result = [&]() -> std::expected<void, UpdateError> {
    const auto call = parse_helper_arguments(args);
    if (!call) return std::unexpected(invalid_handoff);
    const auto location = locate_helper();
    if (!location) return std::unexpected(invalid_handoff);
    const RestartRequest request{location->installed, call->data_folder, call->app_args};
    if (auto waited = report_wait_failure(wait_for_app_exit(call->pid), location->installed,
                                          location->recovery, call->installed_sha256,
                                          call->restart, request);
        !waited)
      return waited;
    return finish_update(location->installed, location->recovery, call->installed_sha256,
                         call->new_sha256, call->restart, request);
  }();
  if (result) return 0;
  show_start_error(fmt::format("Could not apply desktop update: {}", result.error().text));
  return 1;
}

}  // namespace qorv
