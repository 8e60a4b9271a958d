#include "app/command_runtime.h"

#include "app/blocking_pool.h"

namespace qorv {

namespace {

// Never destroyed: their workers live until the process ends. The runtime is a pool of the same
// kind, only smaller, whose tasks never wait long.
BlockingPool& runtime_pool() {
  static BlockingPool* pool = new BlockingPool(runtime_workers);
  return *pool;
}

BlockingPool& blocking_pool() {
  static BlockingPool* pool = new BlockingPool(blocking_workers);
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
