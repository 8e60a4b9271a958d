/*
 * Runs functions with their exceptions caught and moves work from other threads onto the GLib main
 * loop. `push` stores a task and schedules one source for the whole batch, `drain` runs that
 * batch, and `close` cancels what is left and makes later pushes fail.
 */
#include "framework/internal.h"

#include <cstdio>
#include <exception>

namespace qorv::framework {

bool run_guarded(const char* what, const std::function<void()>& fn) {
  try {
    fn();
    return true;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s failed: %s\n", what, error.what());
  } catch (...) {
    std::fprintf(stderr, "%s failed\n", what);
  }
  return false;
}

bool MainQueue::push(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (!closed_) {
      tasks_.push_back(std::move(task));
      if (!scheduled_) {
        scheduled_ = true;
        source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, this, nullptr);
      }
      return true;
    }
  }
  if (task.cancel) task.cancel();
  return false;
}

gboolean MainQueue::drain(gpointer self) {
  auto* queue = static_cast<MainQueue*>(self);
  std::deque<Task> batch;
  {
    std::lock_guard lock(queue->mutex_);
    // Taking the batch out lets running tasks push without deadlocking; what they add gets a fresh
    // source.
    batch.swap(queue->tasks_);
    queue->scheduled_ = false;
    queue->source_ = 0;
  }
  for (auto& task : batch) {
    if (task.run) run_guarded("a task on the main thread", task.run);
  }
  return G_SOURCE_REMOVE;
}

void MainQueue::close() {
  std::deque<Task> batch;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    batch.swap(tasks_);
    // A later loop on the same main context must not drain a queue that is gone.
    if (source_ != 0) g_source_remove(source_);
    source_ = 0;
    scheduled_ = false;
  }
  // Cancelled without the mutex, since a cancel function may itself push.
  for (auto& task : batch) {
    if (task.cancel) task.cancel();
  }
}

}  // namespace qorv::framework
