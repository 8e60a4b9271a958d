#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <string>

// A bounded pool of worker threads: at most `max_workers` tasks run at once, further ones wait in
// order in a queue. Workers are started as tasks need them and then stay for the rest of the
// process. The command runtime has two: a few workers for command tasks that never wait long, and
// the blocking pool for work that does (requests, downloads, file writes).
namespace qorv {

class WorkerPool {
 public:
  // Starts one worker thread running `body`; the error text when the system gives no thread.
  using StartThread = std::function<std::expected<void, std::string>(std::function<void()> body)>;

  // `start_thread` by default starts a detached plain thread.
  explicit WorkerPool(std::size_t max_workers, StartThread start_thread = {});
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Workers keep a reference to the pool: one that has started any must live as long as the
  // process (the program's pools are never destroyed).
  ~WorkerPool() = default;

  // Queues `task`, starting a worker for it when none is free and the bound allows. Fails, with
  // the task dropped, only when no worker exists and none can be started; with one at least,
  // the task waits for it. Any thread.
  std::expected<void, std::string> submit(std::function<void()> task);

  std::size_t max_workers() const { return max_workers_; }

 private:
  void work();

  const std::size_t max_workers_;
  StartThread start_thread_;
  std::mutex lock_;
  std::condition_variable task_queued_;
  std::deque<std::function<void()>> queue_;
  std::size_t workers_ = 0;  // started and not ended
  std::size_t idle_ = 0;     // of them, waiting for a task
};

}  // namespace qorv
