#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qorv::demo {

// A zip archive whose entries are stored without compression, as the 3MF package format allows.
std::string stored_zip(const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace qorv::demo
