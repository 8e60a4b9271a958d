/*
 * Prepares an update in a new folder beside the installed executable; no code here writes to that
 * executable. stage_update takes the lock, creates the folder and adds the marker, the new build
 * and the recovery copy in that order, then hands lock and folder to the caller in one
 * PendingUpdate. Each step returns at its first failure, and the destructors of that object do the
 * cleaning up, so the steps carry no undo code of their own.
 */
#include "app/updates/staging.h"

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "file_helpers.h"
#include "platform/files.h"
#include "platform/lock_file.h"
#include "platform/update_files.h"

namespace qorv {

namespace {

namespace fs = std::filesystem;

// The path as a quoted string, the way folder-creation failures name it.
std::string quoted(const fs::path& path) {
  // Quotes and backslashes get a backslash in front, so a"b is shown as "a\"b"; other bytes pass
  // through unchanged.
  std::string text = "\"";
  for (const char c : path.native()) {
    if (c == '\\' || c == '"') text.push_back('\\');
    text.push_back(c);
  }
  text.push_back('"');
  return text;
}

UpdateError at_path(UpdateError error, const fs::path& path) {
  error.text = fmt::format("{} at path {}", error.text, quoted(path));
  return error;
}

// The marker is empty, as its presence is the whole message. remove_previous_versions treats a
// folder that still has it as an update that did not finish.
std::expected<void, UpdateError> create_marker(const fs::path& folder) {
  auto marker = platform::create_new_file(folder / "update-in-progress");
  if (!marker) return std::unexpected(UpdateError::from_sys(marker.error()));
  if (auto synced = platform::sync_file(marker->get()); !synced)
    return std::unexpected(UpdateError::from_sys(synced.error()));
  return {};
}

// Gives the staged build the installed executable's permission bits (it was written as a
// private temporary file).
std::expected<void, UpdateError> match_mode(const fs::path& installed, const fs::path& next) {
  const auto mode = platform::file_mode(installed);
  if (!mode) return std::unexpected(UpdateError::from_sys(mode.error()));
  auto file = platform::open_for_reading(next);
  if (!file) return std::unexpected(UpdateError::from_sys(file.error()));
  if (auto set = platform::set_file_mode(file->get(), *mode); !set)
    return std::unexpected(UpdateError::from_sys(set.error()));
  return {};
}

// The copy is built under a temporary name, then checked, synced and renamed. The recovery name
// therefore appears only on complete, verified content.
std::expected<void, UpdateError> write_recovery_copy(const fs::path& installed,
                                       const std::string& installed_sha256,
                                       const fs::path& recovery) {
  // Using the same folder keeps the rename within one file system, and discarding that folder also
  // takes a half-written copy with it.
  auto temp = platform::create_temp_file(recovery.parent_path());
  if (!temp) return std::unexpected(UpdateError::from_sys(temp.error()));
  auto source = platform::open_for_reading(installed);
  if (!source) return std::unexpected(UpdateError::from_sys(source.error()));
  if (auto copied = platform::copy_file_over(source->get(), temp->fd.get()); !copied)
    return std::unexpected(UpdateError::from_sys(copied.error()));
  // The copy is hashed, not the source, so one comparison covers both a faulty copy and an
  // executable replaced since its digest was taken.
  const auto copy_sha256 = sha256_of_path(temp->path);
  if (!copy_sha256) return std::unexpected(copy_sha256.error());
  if (*copy_sha256 != installed_sha256)
    return std::unexpected(UpdateError{UpdateError::Kind::ResourceBusy,
                                       "The installed app changed during download."});
  // Syncing comes before the rename so that after a crash the final name does not stand for data
  // that had not reached the disk.
  if (auto synced = platform::sync_file(temp->fd.get()); !synced)
    return std::unexpected(UpdateError::from_sys(synced.error()));
  if (auto renamed = rename_with_retries(temp->path, recovery); !renamed)
    return std::unexpected(UpdateError::from_sys(renamed.error()));
  return {};
}

}  // namespace

std::expected<platform::UniqueFd, platform::SysError> open_update_lock(const fs::path& folder) {
  return platform::lock_file_exclusive(folder / update_lock_name);
}

std::expected<fs::path, UpdateError> create_previous_version_folder(const fs::path& folder) {
  // Creating the folder is itself the test for a taken name, which leaves no gap between checking
  // and creating. Only EEXIST leads to another try; a missing permission, for example, ends the
  // loop at once. Six characters out of 62 give about 56.8 billion names, so repeats are rare.
  for (int attempt = 0; attempt < 65536; ++attempt) {
    auto suffix = platform::random_alphanumeric(6);
    if (!suffix) return std::unexpected(UpdateError::from_sys(suffix.error()));
    fs::path path = folder / (previous_version_prefix + *suffix);
    auto made = platform::create_folder(path);
    if (made) return path;
    if (made.error().code != EEXIST) return std::unexpected(at_path(UpdateError::from_sys(made.error()), path));
  }
  return std::unexpected(
      at_path(UpdateError{UpdateError::Kind::AlreadyExists, "too many temporary files exist"}, folder));
}

std::expected<PendingUpdate, UpdateError> stage_update(const fs::path& installed, const std::string& new_sha256,
                                         const WriteNextBuild& write_next, bool restart) {
  const fs::path folder = installed.parent_path();
  if (folder.empty()) return std::unexpected(UpdateError::other("Missing executable folder."));
  // The lock comes before the folder because remove_previous_versions deletes under the same lock;
  // a folder created first could be cleaned away while it is being filled.
  auto lock = open_update_lock(folder);
  if (!lock) return std::unexpected(UpdateError::from_sys(lock.error()));
  auto created = create_previous_version_folder(folder);
  if (!created) return std::unexpected(created.error());

  PendingUpdate update;
  update.lock = std::move(*lock);
  // From here on a failure deletes the folder with whatever is in it, then ends the lock.
  update.folder = OwnedFolder(*created);
  update.installed = installed;
  update.sha256 = new_sha256;
  update.restart = restart;
  // This refers into `update`, so `update.folder` must not be reassigned while the steps below use
  // it.
  const fs::path& previous = update.folder.path();

  if (auto marked = create_marker(previous); !marked) return std::unexpected(marked.error());
  // The digest is taken before `write_next` runs, so that write_recovery_copy can notice a change
  // made to the executable in the meantime.
  auto installed_sha256 = sha256_of_path(installed);
  if (!installed_sha256) return std::unexpected(installed_sha256.error());
  update.installed_sha256 = std::move(*installed_sha256);

  // The copy bears the executable's own file name, which is how remove_previous_versions
  // recognises it.
  const fs::path recovery = previous / installed.filename();
  const fs::path next = previous / "next";
  if (auto written = write_next(installed, update.installed_sha256, next); !written)
    return std::unexpected(written.error());
  // This must follow `write_next`, since "next" has to exist before its mode can be set.
  if (auto moded = match_mode(installed, next); !moded) return std::unexpected(moded.error());
  if (auto copied = write_recovery_copy(installed, update.installed_sha256, recovery); !copied)
    return std::unexpected(copied.error());
  // Syncing a file does not cover its name in the folder, so the folder is synced last, once the
  // entries are in place.
  if (auto synced = platform::sync_folder(previous); !synced)
    return std::unexpected(UpdateError::from_sys(synced.error()));
  return update;
}

}  // namespace qorv
