#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/updates/build_record.h"
#include "app/updates/pending_update.h"
#include "app/updates/update_download.h"
#include "app/updates/update_error.h"
#include "app/updates/update_fetch.h"
#include "app/updates/update_state.h"
#include "app/updates/update_transfers.h"

namespace qorv {

// What an install needs from the application. The defaults are the program's own; tests give
// their own build and client settings.
struct InstallConfig {
  std::function<std::optional<Build>()> build = [] { return current_build(); };
  // The canonical path of the running executable, or the failure's text.
  std::function<std::expected<std::filesystem::path, std::string>()> installed_executable =
      default_installed_executable;
  FetchOptions fetch;
  // Sends progress events to the page.
  UpdateEventEmitter emit;
  // Ends the event loop with exit code 0, which runs the exit hand-off. Any thread.
  std::function<void()> request_exit;

  static std::expected<std::filesystem::path, std::string> default_installed_executable();
};

// The body of the page command `install_update`: stages the release that the last check cached
// (its digest must be `sha256`) for the transfer `transfer`, or, when it is staged already and
// `restart` is set, asks the application to exit so that it is applied. Holds the state's lock
// throughout, the download included. Fails with the text for the page.
std::expected<void, std::string> run_install_update(UpdateState& state,
                                                    UpdateTransfers& transfers,
                                                    const InstallConfig& config,
                                                    std::string_view sha256, bool restart,
                                                    std::uint32_t transfer);

// Completes an install: claims the transfer (a lost claim discards the result: "cancelled"),
// stores a staged update, or maps a failure to the page's text.
std::expected<void, std::string> store_staged_update(
    UpdateState::Lock& lock, UpdateTransfers& transfers, std::uint32_t transfer,
    std::expected<PendingUpdate, UpdateError> staged);

// The page command `install_update`, for a worker thread: run_install_update with an exception
// inside turned into its description.
std::expected<void, std::string> install_update(UpdateState& state, UpdateTransfers& transfers,
                                                const InstallConfig& config,
                                                std::string_view sha256, bool restart,
                                                std::uint32_t transfer);

}  // namespace qorv
