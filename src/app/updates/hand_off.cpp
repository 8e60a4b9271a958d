/*
 * Passes a staged update to a helper process as the application exits. The update is taken out of
 * the shared state under its lock, and both the recovery copy and the installed file are checked
 * against the digest recorded in it. Then the recovery copy is started with the update lock. When
 * a check or the start fails, the failure is reported, the lock given up and the error shown.
 */
#include "app/updates/hand_off.h"

#include <fmt/format.h>

#include "app/start_error.h"
#include "app/updates/update_helper.h"
#include "app/updates/update_state.h"
#include "command_line.h"
#include "desktop_log.h"
#include "platform/own_process.h"
#include "platform/process.h"
#include "text.h"

namespace qorv {

namespace fs = std::filesystem;

std::vector<std::string> restart_arguments(const std::vector<std::string>& app_args) {
  // A recognised import takes up the first two entries, so three arguments leave one; any other
  // list is passed on whole.
  if (!parse_import_argument(app_args)) return app_args;
  return {app_args.begin() + 2, app_args.end()};
}

void hand_off_update(UpdateState& state, bool clean_shutdown, const fs::path& data_folder,
                     const HandOffHooks& hooks) {
  std::shared_ptr<PendingUpdate> pending;
  {
    auto lock = state.try_lock();
    if (!lock) return;
    // Moving the pointer out leaves the state without a staged update, so a second call finds
    // nothing to hand off.
    pending = std::move(lock->pending());
  }
  if (!pending) return;
  auto args = platform::own_arguments();
  hand_off_pending(std::move(*pending), clean_shutdown, data_folder,
                   args ? *args : std::vector<std::string>{}, hooks);
}

void hand_off_pending(PendingUpdate update, bool clean_shutdown, const fs::path& data_folder,
                      const std::vector<std::string>& app_args, const HandOffHooks& hooks) {
  if (!clean_shutdown) {
    log("Update cancelled because the server did not stop cleanly.");
    // Once released, the folder stays on disk when update is destroyed at the return.
    update.folder.release();
    return;
  }
  // The helper runs from this folder after this process has ended, so the folder must outlive
  // update.
  update.folder.release();
  const fs::path recovery = update.folder.path() / update.installed.filename();
  log(fmt::format("Applying update. Recovery copy at {}", display_text(recovery)));
  const std::vector<std::string> args = restart_arguments(app_args);

  auto started = [&]() -> std::expected<void, UpdateError> {
    // A mismatch in either file stops the hand-off before a process is started.
    if (!matches_sha256(recovery, update.installed_sha256) ||
        !matches_sha256(update.installed, update.installed_sha256))
      return std::unexpected(
          UpdateError::other("Cannot verify the update helper against the installed app."));
    platform::SpawnOptions helper;
    helper.program = recovery;
    helper.args = helper_arguments(platform::own_process_id(), update.sha256,
                                   update.installed_sha256, update.restart, data_folder, args);
    // The helper holds the lock through its standard input until it ends.
    helper.stdin_handle = platform::Stdio::from_fd(update.lock.get());
    if (auto spawned = platform::spawn(helper); !spawned)
      return std::unexpected(UpdateError::from_sys(spawned.error()));
    return {};
  }();
  if (started) return;  // the lock descriptor closes here; only the helper holds the lock now

  if (update.restart && hooks.release_instance) hooks.release_instance();
  const RestartRequest request{update.installed, data_folder, args};
  const UpdateError shown = report_update_failure(update.installed, recovery,
                                                  update.installed_sha256, update.restart,
                                                  request, started.error());
  update.lock.reset();
  show_start_error(fmt::format("Could not apply desktop update: {}", shown.text));
}

}  // namespace qorv
