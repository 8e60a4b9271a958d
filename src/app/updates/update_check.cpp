/*
 * Asks the feed for a newer build and turns its signed manifest into an offer for the page. The
 * steps run in a fixed order, and the first that fails ends the check with its text. The release
 * found stays in the shared UpdateState, reached through the lock that is held from the first step
 * to the last.
 */
#include "app/updates/update_check.h"

#include <exception>

#include <fmt/format.h>

#include "app/updates/manifest_signature.h"
#include "app/updates/byte_digest.h"
#include "platform/executable.h"


namespace qorv {

std::optional<std::filesystem::path> FeedConfig::default_running_executable() {
  auto path = platform::own_executable_path();
  if (!path) return std::nullopt;
  return *path;
}

namespace {


// A body of exactly `limit` bytes passes; one byte more is an error, never a shortened text. The
// `true` adds the overall deadline to those of the single phases.
std::expected<std::string, std::string> fetch_limited(const std::string& url, std::size_t limit,
                                                      const FetchOptions& options) {
  auto body = fetch_update_url(url, true, options);
  if (!body) return std::unexpected(body.error());
  return read_body_limited(*body, limit);
}

}  // namespace

std::expected<std::optional<UpdateOffer>, std::string> run_check_update(UpdateState& state,
                                                                        const FeedConfig& config) {
  auto lock = state.try_lock();
  if (!lock) return std::unexpected(std::string("Update in progress."));
  if (lock->pending()) return std::unexpected(std::string("Restart to use the installed update."));
  std::optional<Build> build = config.build();
  // A zero timestamp or an absent key counts as having no feed, which also lets the key be
  // dereferenced below.
  if (!build || build->timestamp == 0 || !build->public_key) {
    return std::unexpected(std::string("This build has no update feed."));
  }

  std::string manifest_url = fmt::format("{}/updates/{}.json", build->origin, build->name);
  // Forget the previous result before any request goes out, so that a check failing further down
  // leaves no older release cached.
  lock->release().reset();

  auto manifest = fetch_limited(manifest_url, kManifestLimit, config.fetch);
  if (!manifest) return std::unexpected(manifest.error());

  // The signature's path carries the digest of the manifest bytes just received, so the signature
  // asked for belongs to exactly that manifest, even if the feed changes between the two requests.
  std::string signature_file = fmt::format("{}/{}.json.sig", sha256_of_bytes(*manifest), build->name);
  std::string signature_url = fmt::format("{}/updates/{}", build->origin, signature_file);
  auto signature = fetch_limited(signature_url, kSignatureLimit, config.fetch);
  if (!signature) return std::unexpected(signature.error());

  // Nothing of the manifest is read before its signature has passed.
  if (!verify_manifest_signature(*build->public_key, *signature, *manifest)) {
    return std::unexpected(std::string("Invalid update manifest signature."));
  }
  auto release = parse_release(*manifest, *build);
  if (!release) return std::unexpected(release.error());
  lock->release() = *release;

  std::optional<std::filesystem::path> running;
  // The executable's path is looked up only when the release offers patches; otherwise the
  // description gets none.
  if (*release && !(*release)->zstd.empty()) running = config.running_executable();
  return describe_release(lock->release(), running);
}

std::expected<std::string, std::string> check_update(UpdateState& state, const FeedConfig& config) {
  try {
    auto answer = run_check_update(state, config);
    if (!answer) return std::unexpected(answer.error());
    return offer_json(*answer);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("the update check ended abnormally: {}", e.what()));
  } catch (...) {
    return std::unexpected(std::string("the update check ended abnormally"));
  }
}

}  // namespace qorv
