/*
 * Clears away the previous-version folders that earlier updates left beside the executable,
 * sparing at most one recovery copy by digest. Folders are first collected by name and type, then
 * sorted newest first and judged one at a time under the update lock, which is held until the pass
 * returns. A folder's entries decide its fate: known files are deleted by name, while an unknown
 * entry puts the folder off limits apart from a leftover marker. The command-line mode at the end
 * runs the same pass on its own executable with `force`, which skips the choice of a copy to keep.
 */
#include "app/updates/previous_versions.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "app/start_error.h"
#include "app/updates/pending_update.h"
#include "app/updates/staging.h"
#include "platform/executable.h"
#include "text.h"

namespace qorv {

namespace {

namespace fs = std::filesystem;

// Spelled out as ASCII ranges so that the answer does not depend on the locale and bytes above 127
// are simply refused.
bool is_alphanumeric(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// `prefix` followed by exactly six ASCII letters or digits.
bool has_random_suffix(std::string_view name, std::string_view prefix) {
  // The length is compared first, so the suffix is exactly six characters: with the 18-character
  // folder prefix a name must have 24, as in "quorvane-previous-a1B2c3".
  if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
  return std::all_of(name.begin() + static_cast<long>(prefix.size()), name.end(), is_alphanumeric);
}

struct Candidate {
  fs::file_time_type written;
  fs::path path;
};

// Unreadable entries are skipped and a failure to advance ends the walk, so the result may be
// partial but is still usable.
std::vector<Candidate> find_candidates(fs::directory_iterator listing) {
  std::vector<Candidate> found;
  std::error_code error;
  for (auto it = listing; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const std::string name = it->path().filename().native();
    if (!is_valid_utf8(name) || !has_random_suffix(name, previous_version_prefix)) continue;
    // The link itself is examined, not its target. A symlink with a matching name is therefore
    // passed over, and nothing is deleted through it.
    const auto status = it->symlink_status(error);
    if (error || status.type() != fs::file_type::directory) {
      error.clear();
      continue;
    }
    // This is the folder's own time, which moves when entries are created, renamed or removed in
    // it, not when a file inside is rewritten.
    const auto written = fs::last_write_time(it->path(), error);
    if (error) {
      error.clear();
      continue;
    }
    found.push_back({written, it->path()});
  }
  return found;
}

// The usual state after a successful update: one folder holding only the recovery copy.
bool holds_only(const fs::path& folder, const fs::path& name) {
  // An empty folder and a listing error both give false, which sends the caller on to the full
  // pass.
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error || it == fs::directory_iterator()) return false;
  if (it->path().filename() != name) return false;
  it.increment(error);
  return !error && it == fs::directory_iterator();
}

bool is_plain_file(const fs::path& path) {
  std::error_code error;
  const auto type = fs::symlink_status(path, error).type();
  return !error && type != fs::file_type::not_found && type != fs::file_type::directory &&
         type != fs::file_type::symlink;
}

// The names of the folder's entries when every one of them is a file the updater writes;
// none when something else is in it.
std::optional<std::vector<fs::path>> known_entries(const fs::path& folder,
                                                   const fs::path& recovery_name,
                                                   std::error_code& list_error) {
  // The listing error goes to the caller separately, so that a folder that cannot be opened is
  // told apart from one with foreign contents. Both return no names.
  fs::directory_iterator it(folder, list_error);
  if (list_error) return std::nullopt;
  std::vector<fs::path> names;
  std::error_code error;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return std::nullopt;
    const auto type = it->symlink_status(error).type();
    if (error || type == fs::file_type::directory || type == fs::file_type::symlink)
      return std::nullopt;
    const fs::path name = it->path().filename();
    const std::string& text = name.native();
    // A temporary name needs all six characters after the prefix: ".tmpAb12Z9" is accepted,
    // ".tmpAb1" is not.
    if (name != recovery_name && text != "next" && text != "update-error.log" &&
        text != "update-in-progress" && !has_random_suffix(text, ".tmp"))
      return std::nullopt;
    names.push_back(name);
  }
  // A failed increment turns the iterator into the end iterator, so the loop can stop without
  // reaching its own check. Without this line a partial list would pass for a complete one.
  if (error) return std::nullopt;
  return names;
}

}  // namespace

std::expected<bool, UpdateError> remove_previous_versions(const fs::path& executable, bool force) {
  const fs::path folder = executable.parent_path();
  if (folder.empty()) return std::unexpected(UpdateError::other("Missing executable folder."));
  const fs::path recovery_name = executable.filename();

  std::error_code error;
  fs::directory_iterator listing(folder, error);
  if (error) return std::unexpected(UpdateError::from_sys(platform::SysError{error.value()}));
  std::vector<Candidate> candidates = find_candidates(std::move(listing));
  if (candidates.empty()) return false;

  // Staging holds the same lock while it fills its folder. Deleting without it could take the
  // marker and "next" away from an update in progress.
  auto lock = open_update_lock(folder);
  if (!lock) {
    const int code = lock.error().code;
    if (code == EWOULDBLOCK || code == EEXIST) return false;  // an update is being staged or finished
    return std::unexpected(UpdateError::from_sys(lock.error()));
  }

  // The order matters because the first differing copy is the one kept. Equal times fall back to
  // the path, so the choice is repeatable.
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.written != b.written) return a.written > b.written;
    return a.path.native() > b.path.native();
  });
  // The usual state ends here, so a lone recovery copy stays without either executable being
  // hashed.
  if (!force && candidates.size() == 1 && holds_only(candidates.front().path, recovery_name))
    return false;

  const auto running_sha256 = sha256_of_path(executable);
  if (!running_sha256) return std::unexpected(running_sha256.error());

  bool kept = false;
  bool unfinished = false;
  for (const Candidate& candidate : candidates) {
    const fs::path recovery = candidate.path / recovery_name;
    const fs::path marker = candidate.path / "update-in-progress";
    std::error_code list_error;
    const auto names = known_entries(candidate.path, recovery_name, list_error);
    // The candidates were listed before the lock was taken, so a folder may be gone by now; it is
    // skipped.
    if (list_error) continue;
    if (!names) {
      // Someone else's files are in it: only an unfinished update's marker goes.
      if (is_plain_file(marker) && is_plain_file(recovery)) {
        std::error_code ignored;
        fs::remove(marker, ignored);
        unfinished = true;
      }
      continue;
    }
    const bool has_recovery = std::find(names->begin(), names->end(), recovery_name) != names->end();
    // Anything but exactly one recovery copy counts as a trace: a copy plus "next" does, and so
    // does an empty folder.
    if (!(names->size() == 1 && has_recovery)) unfinished = true;

    bool keep_here = false;
    // With copies R, A and B from newest to oldest and R running, R is deleted, A is kept and B is
    // deleted without being hashed. A hashing error returns before this folder is touched, though
    // folders handled earlier stay cleaned.
    if (!force && !kept && has_recovery) {
      const auto copy_sha256 = sha256_of_path(recovery);
      if (!copy_sha256) return std::unexpected(copy_sha256.error());
      keep_here = *copy_sha256 != *running_sha256;
    }
    for (const fs::path& name : *names) {
      if (keep_here && name == recovery_name) continue;
      std::error_code ignored;
      fs::remove(candidate.path / name, ignored);
    }
    if (keep_here) {
      kept = true;
    } else {
      // This removes an empty folder and nothing more, so a file that arrived after the listing
      // also keeps the folder in place.
      std::error_code ignored;
      fs::remove(candidate.path, ignored);  // fails, harmlessly, when a deletion failed
    }
  }
  return unfinished;
}

int run_remove_updates_mode() {
  auto result = []() -> std::expected<void, UpdateError> {
    const auto own = platform::own_executable_path();
    if (!own) return std::unexpected(UpdateError::from_sys(own.error()));
    std::error_code error;
    // Links are resolved first, because the parent folder and the file name taken from this path
    // decide where to look and what a recovery copy is called.
    const fs::path executable = fs::canonical(*own, error);
    if (error) return std::unexpected(UpdateError::from_sys(platform::SysError{error.value()}));
    // Without a regular file named "installed" beside the executable, the mode succeeds and
    // removes nothing; a failed check ends the same way.
    if (!fs::is_regular_file(executable.parent_path() / "installed", error)) return {};
    if (auto removed = remove_previous_versions(executable, true); !removed)
      return std::unexpected(removed.error());
    return {};
  }();
  if (result) return 0;
  show_start_error(fmt::format("Could not remove previous app updates: {}", result.error().text));
  return 1;
}

}  // namespace qorv
