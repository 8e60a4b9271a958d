/*
 * Hands out a lock that is tried but not waited for, and whose destructor marks the state failed
 * when an exception ends its scope.
 */
#include "app/updates/update_state.h"

#include <exception>

namespace qorv {

std::optional<UpdateState::Lock> UpdateState::try_lock() {
  if (!mutex_.try_lock()) return std::nullopt;
  if (failed_) {
    mutex_.unlock();
    return std::nullopt;
  }
  return Lock(this);
}

// The count is a baseline: a lock taken while one exception already unwinds starts at 1, and still
// seeing 1 at its end is no failure.
UpdateState::Lock::Lock(UpdateState* state) : state_(state), exceptions_at_start_(std::uncaught_exceptions()) {}

UpdateState::Lock::Lock(Lock&& other) noexcept
    : state_(other.state_), exceptions_at_start_(other.exceptions_at_start_) {
  other.state_ = nullptr;
}

UpdateState::Lock::~Lock() {
  if (state_ == nullptr) return;
  // Dropped while an exception unwinds: the state may be half changed.
  if (std::uncaught_exceptions() > exceptions_at_start_) state_->failed_ = true;
  unlock();
}

void UpdateState::Lock::unlock() {
  if (state_ == nullptr) return;
  UpdateState* state = state_;
  // Cleared so that the destructor does not unlock a second time.
  state_ = nullptr;
  state->mutex_.unlock();
}

}  // namespace qorv
