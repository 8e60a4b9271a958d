#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/updates/release.h"

namespace qorv {

// What `check_update` tells the page about a newer build.
struct UpdateOffer {
  std::string commit;
  std::string sha256;       // the full new executable's digest, also when a patch is downloaded
  std::uint64_t size = 0;   // bytes the update will download: the chosen patch's or the full build's
};

// The offer for the cached release. With patches listed, the running executable (when its path
// is known) is hashed to choose one; when that fails the offer carries the full size.
std::optional<UpdateOffer> describe_release(const std::optional<Release>& release,
                                            const std::optional<std::filesystem::path>& running_executable);

// {"commit":…,"sha256":…,"size":…} in that order, or null.
std::string offer_json(const std::optional<UpdateOffer>& offer);

}  // namespace qorv
