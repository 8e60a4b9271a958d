#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <string>

namespace qorv {

// The process's update transfers: the page reserves one before it installs and may cancel it at
// any moment; a download goes on only while its transfer is the active one.
class UpdateTransfers {
 public:
  // A new id, which becomes the active transfer (any earlier one is stale from now on).
  std::uint32_t reserve();
  // Ends `transfer` when it is the active one; otherwise "The update has already finished.".
  std::expected<void, std::string> cancel(std::uint32_t transfer);
  // Takes `transfer` out of the active slot; true when it was still active (exactly one of
  // cancel and claim wins).
  bool claim(std::uint32_t transfer);
  // Whether `transfer` is not 0 and is the active one.
  bool is_current(std::uint32_t transfer) const;

 private:
  std::atomic<std::uint32_t> next_transfer_{1};
  std::atomic<std::uint32_t> active_transfer_{0};
};

// The page commands `reserve_update` and `cancel_update`.
std::uint32_t reserve_update(UpdateTransfers& transfers);
std::expected<void, std::string> cancel_update(UpdateTransfers& transfers, std::uint32_t transfer);

}  // namespace qorv
