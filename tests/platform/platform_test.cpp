/*
 * Checks the platform queries against facts obtained another way: the standard clocks, getpid(),
 * environment variables set for one scope, and files made in temporary folders. Results that
 * cannot be exact, such as times, are held between bounds. The tests are independent of one
 * another.
 */
#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/executable.h"
#include "platform/graphics_devices.h"
#include "platform/known_folders.h"
#include "platform/random.h"
#include "platform/volume.h"
#include "support/temp_dir.h"

namespace qorv::platform {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// Set while the program loads, before the tests run, so the process is at least this old whenever
// a test asks.
const auto loaded_at = std::chrono::steady_clock::now();

TEST(Clock, ProcessAgeCoversTheTimeSinceTheProgramLoaded) {
  // The sleep is longer than the 20 ms allowance: with 50 ms gone, an age of zero fails because at
  // least 30 ms is required.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto since_load = std::chrono::steady_clock::now() - loaded_at;
  const auto age = process_age();
  // Start times are counted in clock ticks (10 ms here), hence the allowance.
  EXPECT_GE(age, since_load - std::chrono::milliseconds(20));
  // The upper bound is wide, as loading may be slow on a busy machine, yet it still rejects an age
  // counted from some distant starting point.
  EXPECT_LE(age, since_load + std::chrono::minutes(1));
}

TEST(Clock, WallClockIsTheSystemTime) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::nanoseconds(wall_clock_nanos());
  EXPECT_LT(std::chrono::abs(nanos - now), std::chrono::seconds(1));
  EXPECT_EQ(process_id(), static_cast<std::uint32_t>(getpid()));
}

TEST(Random, FillsTheWholeBuffer) {
  // Both buffers start as zeros, so a fill that stops early leaves zeros at the end, where the
  // last check looks.
  std::vector<std::uint8_t> first(1 << 20, 0), second(1 << 20, 0);
  ASSERT_TRUE(random_bytes(first).has_value());
  ASSERT_TRUE(random_bytes(second).has_value());
  // Two equal megabytes would mean that the output is fixed or was not written at all.
  EXPECT_NE(first, second);
  // In a megabyte of random bytes the last kilobyte is not all zeros.
  EXPECT_TRUE(std::any_of(first.end() - 1024, first.end(), [](std::uint8_t b) { return b != 0; }));
}

TEST(KnownFolders, HomeAndLocalApplicationData) {
  TempDir dir;
  const std::string home = (dir / "home").string();
  {
    ScopedEnv h("HOME", home.c_str());
    ScopedEnv x("XDG_DATA_HOME", nullptr);
    // The folder was not created: the value of HOME is taken without asking whether it exists.
    EXPECT_EQ(home_folder(), fs::path(home));
    EXPECT_EQ(local_app_data_folder(), fs::path(home) / ".local/share");
  }
  {
    ScopedEnv h("HOME", home.c_str());
    ScopedEnv x("XDG_DATA_HOME", "/elsewhere/data");
    EXPECT_EQ(local_app_data_folder(), fs::path("/elsewhere/data"));
  }
  {
    // A relative XDG_DATA_HOME is ignored.
    ScopedEnv h("HOME", home.c_str());
    ScopedEnv x("XDG_DATA_HOME", "relative/data");
    EXPECT_EQ(local_app_data_folder(), fs::path(home) / ".local/share");
  }
  {
    // An empty HOME falls back to the password database.
    ScopedEnv h("HOME", "");
    auto fallback = home_folder();
    ASSERT_TRUE(fallback.has_value());
    EXPECT_TRUE(fallback->is_absolute());
    // The temporary folder from the earlier scopes must be gone, so a remembered HOME would fail
    // here.
    EXPECT_NE(*fallback, fs::path(home));
  }
}

TEST(Executable, OwnPathIsThisTestProgram) {
  auto path = own_executable_path();
  ASSERT_TRUE(path.has_value()) << path.error().text();
  EXPECT_TRUE(path->is_absolute());
  // This is the name of the built test program and has to change along with it.
  EXPECT_EQ(path->filename(), "test_platform");
  EXPECT_TRUE(fs::is_regular_file(*path));
}

TEST(Volume, WritableAndUnknownPathsCountAsWritable) {
  TempDir dir;
  EXPECT_FALSE(volume_is_read_only(dir.path()));
  // A path that cannot be examined counts as writable, so a failed query is not reported as a
  // read-only volume.
  EXPECT_FALSE(volume_is_read_only(dir / "no/such/folder"));
}

TEST(GraphicsDevices, ADrmOrNvidiaDeviceNodeCountsAndNothingElse) {
  struct Case {
    const char* what;
    std::vector<const char*> dri_entries;  // none: no dri folder at all
    bool dri_folder;
    bool nvidia;
    bool present;
  } cases[] = {
      {"no dri folder", {}, false, false, false},
      {"an empty dri folder", {}, true, false, false},
      {"only the by-path folder", {"by-path"}, true, false, false},
      {"a render node", {"renderD128"}, true, false, true},
      {"a card node", {"card0"}, true, false, true},
      {"the NVIDIA control node", {}, false, true, true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // A temporary folder takes the place of the system's device folder, which makes the result
    // independent of the machine's hardware.
    const fs::path dri = dir / "dri";
    if (c.dri_folder) fs::create_directories(dri);
    for (const char* name : c.dri_entries) {
      // Of the entries, by-path alone is made as a folder and must not count. Ordinary files stand
      // in for device nodes, since creating real ones needs privileges.
      if (std::string_view(name) == "by-path") fs::create_directories(dri / name);
      else std::ofstream(dri / name).put('x');
    }
    if (c.nvidia) std::ofstream(dir / "nvidiactl").put('x');
    EXPECT_EQ(graphics_device_present(dri, dir / "nvidiactl"), c.present) << c.what;
  }
}

}  // namespace
}  // namespace qorv::platform
