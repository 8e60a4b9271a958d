#include "app/worker_pool.h"

#include <system_error>
#include <thread>
#include <utility>

namespace qorv {

namespace {

std::expected<void, std::string> start_detached_thread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return {};
  } catch (const std::system_error& error) {
    return std::unexpected(std::string(error.what()));
  }
}

}  // namespace

WorkerPool::WorkerPool(std::size_t max_workers, StartThread start_thread)
    : max_workers_(max_workers == 0 ? 1 : max_workers),
      start_thread_(start_thread ? std::move(start_thread) : StartThread(start_detached_thread)) {}

std::expected<void, std::string> WorkerPool::submit(std::function<void()> task) {
  // The lock is held while a worker starts, so that the count of workers is always true: a task
  // is only queued when some worker exists to take it.
  std::lock_guard guard(lock_);
  // Each idle worker takes one queued task; only tasks beyond them need a new worker.
  if (queue_.size() >= idle_ && workers_ < max_workers_) {
    auto started = start_thread_([this] { work(); });
    if (started) ++workers_;
    else if (workers_ == 0) return std::unexpected(started.error());
  }
  queue_.push_back(std::move(task));
  task_queued_.notify_one();
  return {};
}

void WorkerPool::work() {
  std::unique_lock guard(lock_);
  for (;;) {
    ++idle_;
    task_queued_.wait(guard, [&] { return !queue_.empty(); });
    --idle_;
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    guard.unlock();
    try {
      task();
    } catch (...) {
      // A task that throws ends only itself; the worker takes the next one.
    }
    task = nullptr;  // what the task holds is released before the worker waits again
    guard.lock();
  }
}

}  // namespace qorv
