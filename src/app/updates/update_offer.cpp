/*
 * Turns the cached release into the short JSON answer for the page, taking the download size from
 * a matching patch when there is one.
 */
#include "app/updates/update_offer.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/updates/file_digest.h"

namespace qorv {

std::optional<UpdateOffer> describe_release(const std::optional<Release>& release,
                                            const std::optional<std::filesystem::path>& running_executable) {
  if (!release) return std::nullopt;
  std::optional<Patch> patch;
  // Hashing reads the whole executable, so it is done only when patches are listed. A failed hash
  // or no match leaves the full size.
  if (!release->zstd.empty() && running_executable) {
    if (auto digest = sha256_of_path(*running_executable)) patch = find_patch(*release, *digest);
  }
  return UpdateOffer{release->commit, release->sha256, patch ? patch->size : release->size};
}

std::string offer_json(const std::optional<UpdateOffer>& offer) {
  if (!offer) return "null";
  return fmt::format("{{\"commit\":{},\"sha256\":{},\"size\":{}}}", nlohmann::json(offer->commit).dump(),
                     nlohmann::json(offer->sha256).dump(), offer->size);
}

}  // namespace qorv
