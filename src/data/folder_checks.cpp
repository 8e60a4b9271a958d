#include "data/folder_checks.h"

#include <system_error>

#include <fmt/format.h>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/private_folders.h"
#include "platform/update_files.h"
#include "platform/volume.h"
#include "text.h"

namespace qorv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view remedy =
    "Make the folder writable, or start Quorvane with --data <folder> to keep the data in another folder.";

}  // namespace

std::expected<void, platform::SysError> probe_write(const fs::path& folder) {
  const fs::path probe =
      folder / fmt::format(".quorvane-write-check-{}-{}", platform::process_id(), platform::wall_clock_nanos());
  auto file = platform::create_new_file(probe);
  if (!file) return std::unexpected(file.error());
  // The file is closed before it is removed. A failed removal is ignored, as creation has already
  // answered the question.
  file->reset();
  (void)platform::remove_file(probe);
  return {};
}

std::expected<void, std::string> check_writable_folder(const fs::path& folder, std::string_view description) {
  platform::SysError failure;
  if (auto made = platform::create_private_folders(folder); !made) {
    failure = made.error();
  } else if (auto probed = probe_write(folder); !probed) {
    failure = probed.error();
  } else {
    return {};
  }
  return std::unexpected(
      fmt::format("Quorvane cannot write to {}, {}: {}\n\n{}", description, display_text(folder), failure.text(), remedy));
}

std::expected<void, std::string> check_data_folder_writable(const fs::path& folder) {
  if (auto probed = probe_write(folder); !probed) {
    return std::unexpected(fmt::format("Quorvane keeps its data in {}, but cannot write there: {}\n\n{}",
                                       display_text(folder), probed.error().text(), remedy));
  }
  return {};
}

bool volume_is_writable(const fs::path& path) {
  if (!path.has_relative_path()) return false;  // the root, or nothing: no parent folder
  const fs::path parent = path.parent_path();
  std::error_code error;
  // A bare name such as "app" has an empty parent and gives false.
  if (parent.empty() || !fs::is_directory(parent, error)) return false;
  return !platform::volume_is_read_only(parent);
}

}  // namespace qorv
