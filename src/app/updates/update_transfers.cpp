/*
 * Keeps the one active transfer id in an atomic slot where 0 means none; reserving overwrites the
 * slot and claiming empties it.
 */
#include "app/updates/update_transfers.h"

namespace qorv {

std::uint32_t UpdateTransfers::reserve() {
  std::uint32_t id = next_transfer_.fetch_add(1);
  active_transfer_.store(id);
  return id;
}

std::expected<void, std::string> UpdateTransfers::cancel(std::uint32_t transfer) {
  if (!claim(transfer)) return std::unexpected(std::string("The update has already finished."));
  return {};
}

bool UpdateTransfers::claim(std::uint32_t transfer) {
  std::uint32_t expected = transfer;
  // Compare and clear are one atomic step: of two callers claiming 5, the first gets true and the
  // second finds 0 and gets false.
  return active_transfer_.compare_exchange_strong(expected, 0);
}

bool UpdateTransfers::is_current(std::uint32_t transfer) const {
  return transfer != 0 && active_transfer_.load() == transfer;
}

std::uint32_t reserve_update(UpdateTransfers& transfers) { return transfers.reserve(); }

std::expected<void, std::string> cancel_update(UpdateTransfers& transfers, std::uint32_t transfer) {
  return transfers.cancel(transfer);
}

}  // namespace qorv
