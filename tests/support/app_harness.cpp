/*
 * Runs a framework application around a test body and offers two polling waits for use inside it.
 * The setup hook starts a worker for the body and a watchdog, which share a mutex-guarded flag;
 * whichever acts first asks the event loop to exit with its code. Both threads are joined before
 * the result is returned.
 */
#include "support/app_harness.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace qorv::test {

int run_app_with(framework::Builder& builder, std::function<void(framework::App&)> body,
                 std::chrono::milliseconds timeout,
                 std::function<void(framework::App&, const framework::RunExit&)> on_exit) {
  std::thread worker;
  std::thread watchdog;
  struct Done {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  builder.setup([&](framework::App& app) -> std::expected<void, std::string> {
    worker = std::thread([app, body, done]() mutable {
      body(app);
      {
        std::lock_guard lock(done->mutex);
        done->done = true;
      }
      done->cv.notify_all();
      app.exit(0);
    });
    watchdog = std::thread([app, done, timeout]() mutable {
      std::unique_lock lock(done->mutex);
      // The predicate keeps a body that finished before this wait began from being missed, and
      // spurious wake-ups from counting.
      if (!done->cv.wait_for(lock, timeout, [&] { return done->done; })) {
        std::fprintf(stderr, "the test body timed out\n");
        app.exit(99);
      }
    });
    return {};
  });
  auto app = builder.build();
  if (!app) {
    std::fprintf(stderr, "build failed: %s\n", app.error().c_str());
    return -1;
  }
  const int code = app->run(std::move(on_exit));
  // After a timeout this still waits for the body, so a body that never returns blocks here.
  if (worker.joinable()) worker.join();
  {
    std::lock_guard lock(done->mutex);
    done->done = true;
  }
  done->cv.notify_all();
  if (watchdog.joinable()) watchdog.join();
  return code;
}

nlohmann::json wait_for_page(framework::Window& window, const std::string& expression,
                             std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    auto value = window.eval(expression);
    // A failed evaluation counts as not ready yet. Zero and an empty string are neither null nor
    // false, so they end the wait.
    if (value && !value->is_null() && *value != false) return *value;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return nullptr;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is checked before the clock, so it is tried at least once even with a zero
  // timeout.
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace qorv::test
