#pragma once

#include <filesystem>
#include <string_view>

#include "app/updates/file_digest.h"
#include "app/updates/update_error.h"

namespace qorv {

inline constexpr std::string_view remove_updates_flag = "--remove-desktop-updates";

// Tidies the previous-version folders beside `executable`: keeps the newest recovery copy that
// differs from the running executable (unless `force`), deletes every other file it recognises
// and leaves folders holding anything else alone. True when some folder held traces of an
// update that did not finish. Does nothing while another process holds the update lock.
std::expected<bool, UpdateError> remove_previous_versions(const std::filesystem::path& executable, bool force);

// The "--remove-desktop-updates" mode: removes every previous version of an installed app.
// Returns the exit code (0, or 1 after a failure that has been shown).
int run_remove_updates_mode();

}  // namespace qorv
