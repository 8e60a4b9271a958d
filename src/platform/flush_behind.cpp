#include "platform/flush_behind.h"

#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/update_files.h"

namespace qorv::platform {

struct FlushBehind::State {
  int fd = -1;
  std::uint64_t step = 0;
  std::mutex lock;
  std::condition_variable changed;
  std::uint64_t written = 0;  // under `lock`
  std::uint64_t flushed = 0;  // what the last flush covered; under `lock`
  bool stopping = false;      // under `lock`
  bool abandoned = false;     // stopping without the last flush; under `lock`
  std::optional<SysError> failure;  // the first failed flush; under `lock`
  std::thread flusher;          // started with the first step, so small files need none
  bool without_thread = false;  // none could be started: the writer starts write-backs itself
  std::uint64_t reported = 0;   // the writer's own: the total of its last report

  void flush_while_written() {
    std::unique_lock guard(lock);
    for (;;) {
      changed.wait(guard, [&] { return stopping || written > flushed; });
      // A flush already due is still made when finishing, so finish() reports on every step.
      if (abandoned || written == flushed) return;
      const std::uint64_t covered = written;
      guard.unlock();
      const bool ok = ::fdatasync(fd) == 0;
      const SysError error = SysError::last();
      guard.lock();
      if (!ok && !failure) failure = error;
      flushed = covered;
    }
  }

  void stop(bool abandon) {
    if (!flusher.joinable()) return;
    {
      std::lock_guard guard(lock);
      stopping = true;
      abandoned = abandon;
    }
    changed.notify_all();
    flusher.join();
  }
};

FlushBehind::FlushBehind(int fd, std::uint64_t step) : state_(std::make_unique<State>()) {
  state_->fd = fd;
  state_->step = step;
}

FlushBehind::FlushBehind(FlushBehind&&) noexcept = default;
FlushBehind& FlushBehind::operator=(FlushBehind&& other) noexcept {
  if (this != &other) {
    if (state_) state_->stop(true);
    state_ = std::move(other.state_);
  }
  return *this;
}

FlushBehind::~FlushBehind() {
  if (state_) state_->stop(true);
}

void FlushBehind::written(std::uint64_t total) {
  State& s = *state_;
  if (total - s.reported < s.step) return;
  s.reported = total;
  if (!s.flusher.joinable() && !s.without_thread) {
    try {
      s.flusher = std::thread([&s] { s.flush_while_written(); });
    } catch (const std::system_error&) {
      s.without_thread = true;
    }
  }
  if (s.without_thread) {
    start_writeback(s.fd);
    return;
  }
  {
    std::lock_guard guard(s.lock);
    s.written = total;
  }
  s.changed.notify_one();
}

std::expected<void, SysError> FlushBehind::finish() {
  state_->stop(false);
  std::lock_guard guard(state_->lock);
  if (state_->failure) return std::unexpected(*state_->failure);
  return {};
}

}  // namespace qorv::platform
