#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qorv::test {

// Makes a recording program the desktop's default application for each URL scheme given (for
// example "https", "mailto"): it appends every URL it is started with, one per line, to
// `record`. Writes desktop entries under `data_home`/applications and the defaults into
// `config_home`/mimeapps.list; the process must use those as XDG_DATA_HOME and XDG_CONFIG_HOME.
void install_url_handlers(const std::filesystem::path& data_home, const std::filesystem::path& config_home,
                          const std::vector<std::string>& schemes, const std::filesystem::path& record);

// The URLs recorded so far.
std::vector<std::string> recorded_urls(const std::filesystem::path& record);

}  // namespace qorv::test
