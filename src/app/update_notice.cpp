/*
 * Decides at start-up whether the user must hear about an earlier update that went wrong. A
 * recovery copy is recognised first and returns at once, so the clean-up of previous versions does
 * not run there. Otherwise the clean-up starts from the real path of the running executable, and
 * its result decides between a notice and none.
 */
#include "app/update_notice.h"

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "app/updates/previous_versions.h"
#include "desktop_log.h"
#include "platform/executable.h"
#include "text.h"

namespace qorv {

Notice update_interrupted_notice(std::string body) {
  return Notice{.title = "Desktop update interrupted", .body = std::move(body), .warning = true};
}

std::optional<Notice> prepare_update_notice() {
  // Tests only that the variable exists; its value is used as the installation path shown in the
  // text.
  if (const char* recovery = std::getenv("QORV_RECOVERY_INSTALL")) {
    return update_interrupted_notice(fmt::format(
        "The update failed and the previous version could not be restored to {}. This window is running "
        "the recovery copy with your original library. Repair the installation before updating again.",
        display_text(std::filesystem::path(recovery))));
  }
  auto executable = platform::own_executable_path();
  if (!executable) {
    log(fmt::format("Could not clean previous updates: {}", executable.error().text()));
    return std::nullopt;
  }
  std::error_code error;
  // Resolves links, so the clean-up gets the executable's real location even when the program was
  // started through a link.
  const std::filesystem::path canonical = std::filesystem::canonical(*executable, error);
  if (error) {
    log(fmt::format("Could not clean previous updates: {}", platform::SysError{error.value()}.text()));
    return std::nullopt;
  }
  auto unfinished = remove_previous_versions(canonical, false);
  if (!unfinished) {
    log(fmt::format("Could not clean previous updates: {}", unfinished.error().text));
    return std::nullopt;
  }
  // Success has two meanings here: false says that no interrupted update was found, true leads to
  // the notice.
  if (!*unfinished) return std::nullopt;
  return update_interrupted_notice("The last update did not finish. Check for updates in Settings to try again.");
}

}  // namespace qorv
