#include "desktop_log_file.h"

#include <fmt/format.h>

#include "desktop_log.h"
#include "desktop_log_state.h"
#include "text.h"

namespace qorv {

std::expected<ResolvedDataFolder, std::string> open_desktop_log(LaunchOptions& options) {
  auto resolved = resolve_data_folder(options.data_argument, options.unpack_folder);
  // Without a folder the unpack thread must learn that none will come.
  options.unpack_folder.reset();
  if (!resolved) return resolved;
  const DataFolder& folder = resolved->folder;
  desktop_log().open_in(folder.path);
  log(fmt::format("Quorvane desktop 0.1.0 with data in {} ({})", display_text(folder.path),
                  data_source_label(folder.source)));
  if (folder.notice) log(*folder.notice);
  return resolved;
}

}  // namespace qorv
