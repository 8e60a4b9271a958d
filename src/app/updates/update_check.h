#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/updates/build_record.h"
#include "app/updates/update_fetch.h"
#include "app/updates/update_offer.h"
#include "app/updates/update_state.h"

namespace qorv {

// Where a check learns which build runs and how it reaches the feed. The defaults are the
// program's own; tests give their own build and client settings.
struct FeedConfig {
  std::function<std::optional<Build>()> build = [] { return current_build(); };
  std::function<std::optional<std::filesystem::path>()> running_executable = default_running_executable;
  FetchOptions fetch;

  static std::optional<std::filesystem::path> default_running_executable();
};

inline constexpr std::size_t kManifestLimit = 16384;
inline constexpr std::size_t kSignatureLimit = 64;

// Asks the feed for a newer build: fetches the manifest and its signature, verifies the
// signature over the exact bytes, reads the manifest and caches what it offers. Holds the
// state's lock throughout; a busy lock answers "Update in progress." at once.
std::expected<std::optional<UpdateOffer>, std::string> run_check_update(UpdateState& state,
                                                                        const FeedConfig& config = {});

// The page command `check_update`: the offer as JSON text (or "null"), or the failure's text.
// Meant to run on a worker thread; an exception inside becomes its description.
std::expected<std::string, std::string> check_update(UpdateState& state, const FeedConfig& config = {});

}  // namespace qorv
