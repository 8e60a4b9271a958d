/*
 * Hands a caller's function to one detached thread and blocks the caller until it has run. Jobs
 * are taken in the order queued, one at a time. One mutex guards the queue and the done flags, and
 * one condition variable announces both new and finished work.
 */
#include "platform/spawner_thread.h"

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace qorv::platform {
namespace {

struct Job {
  const std::function<void()>* work;
  bool done = false;
};

class SpawnerThread {
 public:
  // Fails with the thread's creation error.
  std::expected<void, SysError> start() {
    try {
      std::thread(&SpawnerThread::loop, this).detach();
      return {};
    } catch (const std::system_error& error) {
      return std::unexpected(SysError{error.code().value() ? error.code().value() : EAGAIN});
    }
  }

  void run(const std::function<void()>& work) {
    Job job{&work};
    std::unique_lock guard(lock_);
    // The queue holds a pointer into this stack frame, valid because run() waits until done is
    // set.
    queue_.push_back(&job);
    changed_.notify_all();
    changed_.wait(guard, [&] { return job.done; });
  }

 private:
  void loop() {
    std::unique_lock guard(lock_);
    for (;;) {
      changed_.wait(guard, [&] { return !queue_.empty(); });
      Job* job = queue_.front();
      queue_.pop_front();
      // Unlocked while the work runs, so other callers can queue theirs meanwhile.
      guard.unlock();
      (*job->work)();
      guard.lock();
      job->done = true;
      // Waiting callers share the condition variable, so notify_one could wake one whose job is
      // not done.
      changed_.notify_all();
    }
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Job*> queue_;
};

struct Started {
  SpawnerThread* thread = nullptr;
  std::expected<void, SysError> outcome;
};

}  // namespace

std::expected<void, SysError> run_on_spawner_thread(const std::function<void()>& work) {
  // Never destroyed: the thread runs until the process ends.
  static Started started = [] {
    auto* thread = new SpawnerThread;
    auto outcome = thread->start();
    return Started{thread, outcome};
  }();
  // The first outcome is kept: after a failed start, later calls get the same error without
  // another try.
  if (!started.outcome) return std::unexpected(started.outcome.error());
  started.thread->run(work);
  return {};
}

}  // namespace qorv::platform
