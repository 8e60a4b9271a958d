/*
 * Keeps at most one file on offer to the page. record_drop puts it in `pending` under a new id,
 * for a drop or for a queued project that next_project_file passes on, and take_offered_file
 * empties the slot again. A new offer or refusal replaces the old one.
 */
#include "file_drop/drop_offers.h"

#include <mutex>

#include "file_drop/drop_rules.h"
#include "text.h"

namespace qorv {

namespace {

nlohmann::json refusal(std::string_view message) { return {{"error", message}}; }

}  // namespace

nlohmann::json record_drop(Drops& locked, const std::vector<std::filesystem::path>& paths,
                           std::chrono::steady_clock::time_point now) {
  // Cleared before the checks, so a refused drop also withdraws the file offered earlier.
  locked.pending.reset();
  if (paths.size() != 1) return refusal(drop_one_file_text);
  const std::filesystem::path& path = paths.front();
  const std::optional<std::filesystem::path> name = final_component(path);
  if (!name || !path.is_absolute()) return refusal(drop_local_file_text);
  ++locked.last_id;  // wraps after 4294967295
  locked.pending = path;
  locked.dropped_at = now;
  return {{"id", locked.last_id}, {"name", lossy_utf8(name->native())}};
}

std::expected<std::filesystem::path, std::string> take_offered_file(Drops& drops, std::uint32_t id,
                                                                    std::chrono::steady_clock::time_point now) {
  std::lock_guard guard(drops.lock);
  if (id != drops.last_id) return std::unexpected(std::string(drop_again_text));
  std::optional<std::filesystem::path> taken = std::exchange(drops.pending, std::nullopt);
  // The cast cuts off fractions: after 29.9 s it gives 29 and the file is taken, at 30.0 s it is
  // refused.
  if (!taken || std::chrono::duration_cast<std::chrono::seconds>(now - drops.dropped_at) >= offer_lifetime)
    return std::unexpected(std::string(drop_again_text));
  return std::move(*taken);
}

nlohmann::json next_project_file(Drops& drops, std::chrono::steady_clock::time_point now) {
  std::lock_guard guard(drops.lock);
  if (drops.project_files.empty()) return nullptr;
  std::filesystem::path project = std::move(drops.project_files.front());
  drops.project_files.pop_front();
  // Called with the lock held, which record_drop needs and does not take itself.
  return record_drop(drops, {std::move(project)}, now);
}

}  // namespace qorv
