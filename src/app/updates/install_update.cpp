/*
 * Takes an install from the page's request to a staged update, and asks the application to exit
 * when a restart is wanted. The state's lock is taken first and held while the build is fetched,
 * by patch where possible and in full otherwise. The result is then stored only if the transfer
 * can still be claimed. A request for an update that is staged already skips the download and only
 * marks it for restart. The exit is requested after unlocking, because the hand-off at exit needs
 * the same lock.
 */
#include "app/updates/install_update.h"

#include <exception>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "app/updates/build_writers.h"
#include "app/updates/release.h"
#include "app/updates/staging.h"
#include "desktop_log.h"
#include "platform/executable.h"

namespace qorv {

namespace {

namespace fs = std::filesystem;

// Writes `next` from the patch for the installed build when there is a usable one, else from
// the full build.
WriteNextBuild download_release(const DownloadContext& context) {
  // The lambda keeps a reference to the context, so the context must stay alive until staging has
  // finished calling it.
  return [&context](const fs::path& installed, const std::string& installed_sha256,
                    const fs::path& next) -> std::expected<void, UpdateError> {
    const auto patch = find_patch(context.release, installed_sha256);
    // A missing or failed patch is not an error here: false leads on to the full download, whose
    // failure is the one returned.
    if (try_patch_update(patch, PatchContext{context, context.release, installed, next})) return {};
    auto download = open_update_download(context, full_build_file(context.release));
    if (!download) return std::unexpected(download.error());
    return write_full_build(next, context.release, std::move(*download));
  };
}

}  // namespace

std::expected<fs::path, std::string> InstallConfig::default_installed_executable() {
  const auto own = platform::own_executable_path();
  if (!own) return std::unexpected(own.error().text());
  std::error_code error;
  // Resolving symbolic links gives the real file, so staging works on the executable itself and
  // not on a link to it.
  fs::path canonical = fs::canonical(*own, error);
  if (error) return std::unexpected(platform::SysError{error.value()}.text());
  return canonical;
}

std::expected<void, std::string> store_staged_update(
    UpdateState::Lock& lock, UpdateTransfers& transfers, std::uint32_t transfer,
    std::expected<PendingUpdate, UpdateError> staged) {
  // Exactly one of this claim and the page's cancel wins; a lost claim drops what was staged.
  if (!transfers.claim(transfer)) return std::unexpected(cancelled_error());
  if (!staged) {
    const UpdateError& error = staged.error();
    log(fmt::format("Update download failed: {}", error.text));
    // The page gets fixed words for two kinds and the plain error text for the rest. A full build
    // of the wrong size or digest, for example, is InvalidData and arrives as "verification".
    switch (error.kind) {
      case UpdateError::Kind::InvalidData:
        return std::unexpected("verification");
      case UpdateError::Kind::ResourceBusy:
        return std::unexpected("installed_changed");
      default:
        return std::unexpected(error.text);
    }
  }
  lock.pending() = std::make_shared<PendingUpdate>(std::move(*staged));
  lock.release().reset();  // a later install needs a new check
  return {};
}

std::expected<void, std::string> run_install_update(UpdateState& state,
                                                    UpdateTransfers& transfers,
                                                    const InstallConfig& config,
                                                    std::string_view sha256, bool restart,
                                                    std::uint32_t transfer) {
  // A transfer cancelled before the work begins ends here, without touching the lock.
  if (!transfers.is_current(transfer)) return std::unexpected(cancelled_error());
  auto lock = state.try_lock();
  if (!lock) return std::unexpected("Update in progress.");

  if (const auto& pending = lock->pending()) {
    // A staged update can only be confirmed for restart, and only under its own digest; other
    // requests are sent back to a new check.
    if (!restart || pending->sha256 != sha256) return std::unexpected("Check for updates again.");
    if (!transfers.claim(transfer)) return std::unexpected(cancelled_error());
    pending->restart = true;
    // hand_off_update gives up when it cannot take the lock, so holding it past the exit request
    // could leave the update unapplied.
    lock->unlock();
    if (config.request_exit) config.request_exit();
    return {};
  }

  const auto build = config.build();
  if (!build) return std::unexpected("This build has no update feed.");
  if (!lock->release() || lock->release()->sha256 != sha256)
    return std::unexpected("Check for updates again.");
  // This is a copy because storing the staged update resets the cached release, while the download
  // context works from this one.
  const Release release = *lock->release();
  const auto installed = config.installed_executable();
  if (!installed) return std::unexpected(installed.error());

  const DownloadContext context{transfers, transfer, release, config.emit, *build, config.fetch};
  // Staging gets the download as a callback and fetches nothing before it is called.
  auto staged = stage_update(*installed, release.sha256, download_release(context), restart);
  if (auto stored = store_staged_update(*lock, transfers, transfer, std::move(staged)); !stored)
    return stored;
  // As above, the lock goes before the exit request. Without a restart, the update stays staged
  // until the application exits.
  lock->unlock();
  if (restart && config.request_exit) config.request_exit();
  return {};
}

std::expected<void, std::string> install_update(UpdateState& state, UpdateTransfers& transfers,
                                                const InstallConfig& config,
                                                std::string_view sha256, bool restart,
                                                std::uint32_t transfer) {
  try {
    return run_install_update(state, transfers, config, sha256, restart, transfer);
  } catch (const std::exception& error) {
    // Exceptions become ordinary failures here, so none leaves the worker thread's call.
    return std::unexpected(fmt::format("The install ended abnormally: {}", error.what()));
  } catch (...) {
    return std::unexpected(std::string("The install ended abnormally."));
  }
}

}  // namespace qorv
