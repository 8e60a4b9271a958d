#pragma once

#include <expected>
#include <string>

#include "data/data_folder.h"
#include "launch_options.h"

namespace qorv {

// Chooses the data folder (sending its copy folder to the unpack thread) and opens the desktop
// log in it: the held lines are written, then "Quorvane desktop 0.1.0 with data in {folder}
// ({source})" and the folder's notice. The sending side of the copy-folder channel is released
// either way. When no data folder can be used, the log stays closed and its lines held.
std::expected<ResolvedDataFolder, std::string> open_desktop_log(LaunchOptions& options);

}  // namespace qorv
