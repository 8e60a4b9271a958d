#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "app/updates/pending_update.h"
#include "app/updates/file_digest.h"
#include "app/updates/update_error.h"
#include "platform/sys_error.h"
#include "platform/unique_fd.h"

namespace qorv {

// Takes the update lock in `folder` (the installed executable's folder) without waiting. While
// another process holds it this fails with EWOULDBLOCK.
std::expected<platform::UniqueFd, platform::SysError> open_update_lock(
    const std::filesystem::path& folder);

// Creates a new previous-version folder "quorvane-previous-" + six random letters or digits in
// `folder`, trying other names while one is taken.
std::expected<std::filesystem::path, UpdateError> create_previous_version_folder(
    const std::filesystem::path& folder);

// Writes the verified new build as `next`, given the installed executable and its digest.
using WriteNextBuild = std::function<std::expected<void, UpdateError>(const std::filesystem::path& installed,
                                                        const std::string& installed_sha256,
                                                        const std::filesystem::path& next)>;

// Stages an update of `installed` to the build with digest `new_sha256`: under the update lock,
// a new previous-version folder with the marker, `next` (written by `write_next`) and a verified
// recovery copy of `installed`. Any failure leaves nothing behind.
std::expected<PendingUpdate, UpdateError> stage_update(const std::filesystem::path& installed,
                                         const std::string& new_sha256,
                                         const WriteNextBuild& write_next, bool restart);

}  // namespace qorv
