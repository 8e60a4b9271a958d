#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/https_feed.h"

namespace qorv::test {

inline const std::string kFeedName = "quorvane-desktop-linux-x64";

// A zstd patch that turns `from` into `to`, made as `zstd --patch-from` makes one.
std::string zstd_patch(const std::string& from, const std::string& to);

// Where the feed serves `build` whole.
std::string full_build_path(const std::string& build);

// Offers `build` on the feed: a manifest signed by `signer` with `patches` (the JSON objects of
// its "zstd" list, comma-separated), and the build itself at its full path.
void publish_build(HttpsFeed& feed, const TestSigner& signer, std::uint64_t timestamp, const std::string& commit,
                   const std::string& build, const std::string& patches);

// The previous-version folders ("quorvane-previous-*") beside an installed program.
std::vector<std::filesystem::path> previous_version_folders(const std::filesystem::path& app_folder);

}  // namespace qorv::test
