#include "app/command_runtime.h"

#include "app/worker_pool.h"

namespace qorv {

namespace {

// Never destroyed: their workers live until the process ends. The runtime's workers take command
// tasks, which never wait long; the blocking pool takes the work that does.
WorkerPool& runtime_pool() {
  static WorkerPool* pool = new WorkerPool(runtime_workers);
  return *pool;
}

WorkerPool& blocking_pool() {
  static WorkerPool* pool = new WorkerPool(blocking_workers);
  return *pool;
}

}  // namespace

std::expected<void, std::string> run_on_runtime(std::function<void()> task) {
  return runtime_pool().submit(std::move(task));
}

std::expected<void, std::string> run_blocking(std::function<void()> work) {
  return blocking_pool().submit(std::move(work));
}

}  // namespace qorv
