#pragma once

#include <filesystem>
#include <string>

#include "app/updates/owned_folder.h"
#include "platform/unique_fd.h"

namespace qorv {

// The name of the update lock file beside the installed executable.
inline constexpr const char* update_lock_name = ".quorvane-update.lock";
// Previous-version folders are this prefix followed by six ASCII letters or digits.
inline constexpr const char* previous_version_prefix = "quorvane-previous-";

// A staged update, kept in UpdateState from a completed install until the exit hand-off takes
// it. Discarding it without a hand-off deletes its previous-version folder and ends the lock.
struct PendingUpdate {
  // The canonical path of the running executable at install time.
  std::filesystem::path installed;
  // SHA-256 of `installed`, taken before the download (64 lower-case hexadecimal characters).
  std::string installed_sha256;
  // SHA-256 of the new build (the release's `sha256`).
  std::string sha256;
  // The update lock: held while this descriptor or a duplicate of it is open. Declared before
  // the folder so that a discarded update deletes its folder while still holding the lock.
  platform::UniqueFd lock;
  // The previous-version folder holding "update-in-progress", "next" and the recovery copy.
  OwnedFolder folder;
  // Whether the update helper starts the new build.
  bool restart = false;
};

}  // namespace qorv
