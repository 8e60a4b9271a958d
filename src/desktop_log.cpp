#include "desktop_log.h"

#include <chrono>
#include <mutex>

#include "desktop_log_state.h"
#include "platform/clock.h"

namespace qorv {

namespace {

// The start-up clock: when it was started on the monotonic clock, and how old the process was
// then. Set once; read without the log's lock.
struct StartupClock {
  std::chrono::steady_clock::time_point start;
  std::chrono::nanoseconds age{0};
};

std::once_flag clock_once;
StartupClock startup_clock;

void set_clock(std::chrono::nanoseconds age) {
  std::call_once(clock_once, [age] { startup_clock = StartupClock{std::chrono::steady_clock::now(), age}; });
}

}  // namespace

void log(std::string_view message) { desktop_log().write(message); }

void init_startup_clock() {
  std::call_once(clock_once, [] {
    const auto start = std::chrono::steady_clock::now();
    startup_clock = StartupClock{start, platform::process_age()};
  });
}

bool mark_startup(std::string_view label) {
  // A mark before the clock was started starts it here, with the process age left at zero.
  set_clock(std::chrono::nanoseconds(0));
  const auto since = startup_clock.age + (std::chrono::steady_clock::now() - startup_clock.start);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return desktop_log().mark(label, ms > 0 ? static_cast<std::uint64_t>(ms) : 0);
}

void log_startup_summary() { desktop_log().write_summary(); }

}  // namespace qorv
