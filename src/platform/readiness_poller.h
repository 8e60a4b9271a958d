#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "platform/sys_error.h"
#include "platform/unique_fd.h"

namespace qorv::platform {

// Waits for any of many descriptors to become ready (epoll, level-triggered), on the one thread
// that calls `wait`; `wake` may be called from any thread. Move-only.
class ReadinessPoller {
 public:
  static std::expected<ReadinessPoller, SysError> make();

  // A descriptor ready for what it is watched for; its reader or writer finds out which.
  struct Ready {
    std::uint64_t key = 0;  // as given to `watch`
    bool failed = false;  // the peer hung up or the descriptor has an error
  };

  // Watches `fd` under `key` for what is asked (a hang-up or an error is always reported), or
  // changes what a watched `fd` is watched for.
  std::expected<void, SysError> watch(int fd, std::uint64_t key, bool readable, bool writable);
  // Stops watching `fd` (a descriptor that is closed is forgotten by itself).
  void forget(int fd);

  // Waits until a watched descriptor is ready, `wake` was called, or `timeout` has passed (none:
  // no time limit); fills `ready` with the descriptors that are ready (none after a wake alone).
  std::expected<void, SysError> wait(std::optional<std::chrono::milliseconds> timeout, std::vector<Ready>& ready);

  // Ends a `wait` now, or the next one at once. Any thread.
  void wake() const;

 private:
  ReadinessPoller(UniqueFd epoll, UniqueFd wakeup);
  UniqueFd epoll_;
  UniqueFd wakeup_;  // an eventfd
};

}  // namespace qorv::platform
