#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "app/updates/release.h"

namespace qorv {

struct PendingUpdate;

// The updater's shared state: the release the last check verified and the staged update. Its
// lock is only ever tried, never waited for; a holder that ends by an exception leaves it
// failed, and a failed lock counts as busy for good.
class UpdateState {
 public:
  class Lock;

  // The held lock, or none when another operation holds it or it was left failed.
  std::optional<Lock> try_lock();

 private:
  std::mutex mutex_;
  bool failed_ = false;  // guarded by mutex_
  std::optional<Release> release_;
  std::shared_ptr<PendingUpdate> pending_;
};

class UpdateState::Lock {
 public:
  Lock(Lock&& other) noexcept;
  Lock& operator=(Lock&&) = delete;
  ~Lock();

  std::optional<Release>& release() { return state_->release_; }
  // The staged update (its type belongs to staging); empty when none.
  std::shared_ptr<PendingUpdate>& pending() { return state_->pending_; }

  // Gives the lock back before the end of the scope.
  void unlock();

 private:
  friend class UpdateState;
  explicit Lock(UpdateState* state);
  UpdateState* state_;
  int exceptions_at_start_;
};

}  // namespace qorv
