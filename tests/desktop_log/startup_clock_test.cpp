#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "desktop_log.h"
#include "desktop_log_state.h"
#include "support/temp_dir.h"

namespace qorv {
namespace {

// Taken while the test program loads, so the process is at least this old at any later moment.
const auto loaded_at = std::chrono::steady_clock::now();

TEST(StartupMarks, CountFromTheStartOfTheProcessAndAreLoggedOnce) {
  test::TempDir dir;
  init_startup_clock();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  init_startup_clock();  // a second start changes nothing
  ASSERT_TRUE(mark_startup("clock check"));
  EXPECT_FALSE(mark_startup("clock check"));
  const auto since_load = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - loaded_at);

  desktop_log().open_in(dir.path());
  log("plain line  \n");
  const std::string text = test::read_file(dir / "logs/desktop.log");
  const auto at = text.find("] startup clock check at ");
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_EQ(text.find("startup clock check", at + 10), std::string::npos) << "logged twice";
  const long long ms = std::stoll(text.substr(at + 25));
  // The process age is included: the mark cannot be younger than the time since loading, and
  // it is not wildly older either (a wrong unit would make it so).
  EXPECT_GE(ms, since_load.count() - 10);
  EXPECT_LE(ms, since_load.count() + 60'000);
  EXPECT_TRUE(text.ends_with("] plain line\n")) << text;
}

}  // namespace
}  // namespace qorv
