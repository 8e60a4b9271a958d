/*
 * Checks on real threads that WorkerPool keeps its bound and its order and goes on after a task
 * throws or a thread cannot be started. Three of the tests submit tasks that block in a shared
 * Gate, then open it and read the order in which they finished. Each such task holds the gate by
 * shared_ptr, so the gate lives as long as a worker may still touch it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "app/worker_pool.h"

namespace qorv {
namespace {

using namespace std::chrono_literals;

// A gate the tasks wait at until the test opens it, counting how many wait at once.
struct Gate {
  std::mutex lock;
  std::condition_variable changed;
  bool open = false;
  int waiting = 0;
  int most_waiting = 0;
  std::vector<int> finished;

  void pass(int id) {
    std::unique_lock guard(lock);
    ++waiting;
    // Keeps the peak, so an excess over the bound still shows after the tasks have left.
    most_waiting = std::max(most_waiting, waiting);
    changed.notify_all();
    // Waiting gives up the lock, so further tasks can enter and be counted; once the gate is open,
    // tasks pass straight through.
    changed.wait(guard, [&] { return open; });
    --waiting;
    finished.push_back(id);
    changed.notify_all();
  }
  // The condition runs with the lock held, so it may read the fields but must not lock again.
  // False when it still fails after 10 s.
  bool wait_for(const std::function<bool()>& condition) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, 10s, condition);
  }
  void release() {
    std::lock_guard guard(lock);
    open = true;
    changed.notify_all();
  }
};

TEST(WorkerPool, RunsAtMostItsBoundAtOnceAndQueuesTheRestInOrder) {
  // Never destroyed: its workers outlive the test.
  auto* pool = new WorkerPool(3);
  auto gate = std::make_shared<Gate>();
  for (int id = 0; id < 10; ++id) ASSERT_TRUE(pool->submit([gate, id] { gate->pass(id); }));
  ASSERT_TRUE(gate->wait_for([&] { return gate->waiting == 3; }));
  std::this_thread::sleep_for(100ms);  // room for a fourth task to start, were the bound not kept
  {
    std::lock_guard guard(gate->lock);
    EXPECT_EQ(gate->most_waiting, 3);
  }
  gate->release();
  ASSERT_TRUE(gate->wait_for([&] { return gate->finished.size() == 10; }));
  EXPECT_EQ(gate->most_waiting, 3);
}

TEST(WorkerPool, QueuedTasksRunInTheOrderTheyCame) {
  auto* pool = new WorkerPool(1);
  auto gate = std::make_shared<Gate>();
  // With a single worker no two tasks overlap, so the order of finishing is the order of starting.
  for (int id = 0; id < 6; ++id) ASSERT_TRUE(pool->submit([gate, id] { gate->pass(id); }));
  gate->release();
  ASSERT_TRUE(gate->wait_for([&] { return gate->finished.size() == 6; }));
  EXPECT_EQ(gate->finished, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(WorkerPool, ATaskThatThrowsLeavesItsWorkerForTheNext) {
  auto* pool = new WorkerPool(1);
  std::promise<void> ran;
  ASSERT_TRUE(pool->submit([] { throw std::runtime_error("the body failed"); }));
  // The bound is 1, so this runs only if the throw neither ended the program nor used up the one
  // place.
  ASSERT_TRUE(pool->submit([&] { ran.set_value(); }));
  EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
}

TEST(WorkerPool, AWorkerThatCannotBeStartedFailsTheTaskOnlyWhenNoWorkerExists) {
  std::atomic<int> starts_allowed{0};
  auto start = [&](std::function<void()> body) -> std::expected<void, std::string> {
    // fetch_sub returns the value before the subtraction: from 1, the first call sees 1 and starts
    // a thread, the next sees 0 and fails.
    if (starts_allowed.fetch_sub(1) <= 0) return std::unexpected(std::string("Resource temporarily unavailable"));
    std::thread(std::move(body)).detach();
    return {};
  };
  auto* pool = new WorkerPool(4, start);
  bool ran = false;
  auto refused = pool->submit([&] { ran = true; });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Resource temporarily unavailable");

  // With one worker running, tasks that find no more threads wait for it instead.
  starts_allowed = 1;
  auto gate = std::make_shared<Gate>();
  for (int id = 0; id < 3; ++id) ASSERT_TRUE(pool->submit([gate, id] { gate->pass(id); }));
  gate->release();
  ASSERT_TRUE(gate->wait_for([&] { return gate->finished.size() == 3; }));
  EXPECT_EQ(gate->finished, (std::vector<int>{0, 1, 2}));
  // The caller was told of the refusal, so the task must not have stayed queued for the later
  // worker.
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace qorv
