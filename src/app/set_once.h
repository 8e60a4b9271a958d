#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

namespace qorv {

// A value that is set at most once and then read without a lock from any thread. A second set
// keeps the first value.
template <typename T>
class SetOnce {
 public:
  // True when this call stored the value; false when a value was already there.
  bool set(T value) {
    std::lock_guard guard(write_lock_);
    if (ready_.load(std::memory_order_relaxed)) return false;
    value_.emplace(std::move(value));
    ready_.store(true, std::memory_order_release);
    return true;
  }

  // The value once it is set; null before. The pointer stays valid for the object's lifetime.
  const T* get() const { return ready_.load(std::memory_order_acquire) ? &*value_ : nullptr; }

 private:
  std::mutex write_lock_;
  std::optional<T> value_;
  std::atomic<bool> ready_{false};
};

}  // namespace qorv
