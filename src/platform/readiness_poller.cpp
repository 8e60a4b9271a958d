/*
 * Wraps an epoll instance that also holds an eventfd under a reserved key, so one blocking call
 * serves both the caller's descriptors and wake-ups from other threads. The kernel keeps the set
 * of descriptors and their keys; no copy is held here. A wake-up is consumed inside the wait and
 * never appears among the results.
 */
#include "platform/readiness_poller.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace qorv::platform {

namespace {

// The key of the wake-up descriptor; watched descriptors never get it.
constexpr std::uint64_t wakeup_key = std::numeric_limits<std::uint64_t>::max();
// Caps one call, not the number watched: with 100 ready, 64 are reported and the rest stay ready
// for later calls.
constexpr int most_events_per_wait = 64;

std::uint32_t events_for(bool readable, bool writable) {
  return (readable ? EPOLLIN : 0u) | (writable ? EPOLLOUT : 0u);
}

}  // namespace

ReadinessPoller::ReadinessPoller(UniqueFd epoll, UniqueFd wakeup) : epoll_(std::move(epoll)), wakeup_(std::move(wakeup)) {}

std::expected<ReadinessPoller, SysError> ReadinessPoller::make() {
  UniqueFd epoll(::epoll_create1(EPOLL_CLOEXEC));
  if (!epoll) return std::unexpected(SysError::last());
  UniqueFd wakeup(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wakeup) return std::unexpected(SysError::last());
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = wakeup_key;
  if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, wakeup.get(), &event) != 0) return std::unexpected(SysError::last());
  return ReadinessPoller(std::move(epoll), std::move(wakeup));
}

std::expected<void, SysError> ReadinessPoller::watch(int fd, std::uint64_t key, bool readable, bool writable) {
  epoll_event event{};
  event.events = events_for(readable, writable);
  event.data.u64 = key;
  // Changing comes first; ENOENT means the descriptor is not registered yet, so it is added.
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, fd, &event) == 0) return {};
  if (errno == ENOENT && ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) == 0) return {};
  return std::unexpected(SysError::last());
}

void ReadinessPoller::forget(int fd) { ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr); }

std::expected<void, SysError> ReadinessPoller::wait(std::optional<std::chrono::milliseconds> timeout,
                                                    std::vector<Ready>& ready) {
  ready.clear();
  epoll_event events[most_events_per_wait];
  // A negative timeout becomes 0, which polls without blocking; -1 blocks indefinitely.
  const int timeout_ms =
      timeout ? static_cast<int>(std::clamp<long long>(timeout->count(), 0, std::numeric_limits<int>::max())) : -1;
  const int count = ::epoll_wait(epoll_.get(), events, most_events_per_wait, timeout_ms);
  if (count < 0) {
    // An interrupting signal gives success with `ready` empty, possibly before the timeout has
    // passed.
    if (errno == EINTR) return {};
    return std::unexpected(SysError::last());
  }
  for (int i = 0; i < count; ++i) {
    if (events[i].data.u64 == wakeup_key) {
      // Reading resets the counter, so three wakes end one wait; left unread, it would end every
      // later wait at once.
      std::uint64_t drained = 0;
      (void)!::read(wakeup_.get(), &drained, sizeof drained);
      continue;
    }
    const std::uint32_t what = events[i].events;
    ready.push_back({events[i].data.u64, (what & (EPOLLERR | EPOLLHUP)) != 0});
  }
  return {};
}

void ReadinessPoller::wake() const {
  const std::uint64_t one = 1;
  (void)!::write(wakeup_.get(), &one, sizeof one);
}

}  // namespace qorv::platform
