/*
 * Reads the wall clock, the process id and the age of this process. The age combines two values
 * that both count from boot: the start tick in /proc/self/stat and CLOCK_BOOTTIME, which keeps
 * counting during suspend. A failed read comes out as zero, not as an error.
 */
#include "platform/clock.h"

#include <charconv>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/update_files.h"

namespace qorv::platform {

namespace {

std::int64_t clock_nanos(clockid_t clock) {
  timespec now{};
  if (clock_gettime(clock, &now) != 0) return 0;
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The process's start time in clock ticks since boot, or -1.
long long process_start_ticks() {
  auto file = open_for_reading("/proc/self/stat");
  if (!file) return -1;
  std::string text;
  std::uint8_t buffer[1024];
  for (;;) {
    auto got = read_some(file->get(), buffer);
    if (!got) return -1;
    if (*got == 0) break;
    text.append(reinterpret_cast<const char*>(buffer), *got);
  }
  // The command name (field 2) is in parentheses and may itself hold spaces or parentheses, so
  // fields are counted from the last closing parenthesis, which ends field 2.
  std::size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::string_view rest = std::string_view(text).substr(close + 1);
  // The text now starts before field 3, and the counter rises as each field is found: in "7 (a b)
  // S 1", S is field 3 and 1 is field 4.
  int field = 2;
  std::size_t pos = 0;
  while (pos < rest.size()) {
    while (pos < rest.size() && rest[pos] == ' ') ++pos;
    std::size_t end = rest.find(' ', pos);
    if (end == std::string_view::npos) end = rest.size();
    if (pos == end) break;
    ++field;
    if (field == 22) {
      long long ticks = -1;
      auto [ptr, ec] = std::from_chars(rest.data() + pos, rest.data() + end, ticks);
      // The field must be a number to its last character; a partly read value is refused.
      if (ec != std::errc() || ptr != rest.data() + end) return -1;
      return ticks;
    }
    pos = end;
  }
  return -1;
}

}  // namespace

std::uint64_t wall_clock_nanos() {
  std::int64_t now = clock_nanos(CLOCK_REALTIME);
  return now > 0 ? static_cast<std::uint64_t>(now) : 0;
}

std::chrono::nanoseconds process_age() {
  long long ticks = process_start_ticks();
  long per_second = sysconf(_SC_CLK_TCK);
  if (ticks < 0 || per_second <= 0) return std::chrono::nanoseconds(0);
  // Whole seconds and leftover ticks are converted apart, so that the full tick count is not
  // multiplied by a billion and cannot overflow that way. At 100 ticks per second, 12345 ticks
  // give 123 s and 45 ticks, or 123'450'000'000 ns.
  std::int64_t started = ticks / per_second * 1'000'000'000 + ticks % per_second * 1'000'000'000 / per_second;
  std::int64_t now = clock_nanos(CLOCK_BOOTTIME);
  // A failed clock reads 0 and also ends here, so the age is not negative.
  if (now <= started) return std::chrono::nanoseconds(0);
  return std::chrono::nanoseconds(now - started);
}

std::uint32_t process_id() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace qorv::platform
