#pragma once

#include <mutex>
#include <optional>
#include <utility>

namespace qorv {

// An optional value under one lock, held only for a take or a store.
template <typename T>
class LockedSlot {
 public:
  // The value, leaving the slot empty.
  std::optional<T> take() {
    std::lock_guard guard(lock_);
    std::optional<T> out = std::move(value_);
    value_.reset();
    return out;
  }
  // Stores the value; one that was there is released first, outside the lock.
  void store(T value) {
    std::optional<T> old;
    {
      std::lock_guard guard(lock_);
      old = std::move(value_);
      value_.emplace(std::move(value));
    }
  }

 private:
  std::mutex lock_;
  std::optional<T> value_;
};

}  // namespace qorv
