// An update from one real build to the next and a failed one rolled back, each across real
// processes: the installed build checks the loopback HTTPS feed, downloads a zstd patch, stages
// it, exits and hands off to its recovery copy, which replaces the executable and starts the
// new build.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "app/updates/staging.h"
#include "app/updates/update_fetch.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/sys_error.h"
#include "support/feed_builds.h"
#include "support/https_feed.h"
#include "support/temp_dir.h"

namespace qorv {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::sha256_hex_of;
using test::write_file;

const std::string& feed_name = test::kFeedName;
using test::zstd_patch;


std::string hex(const std::array<std::uint8_t, 32>& bytes) {
  std::string text;
  for (const auto byte : bytes) text += fmt::format("{:02x}", byte);
  return text;
}

class UpdateEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!update_client_accepts_test_ca())
      GTEST_SKIP() << "the update client trusts the loopback test CA only in builds with -DQORV_TEST_CA_TRUST=ON";
    fs::create_directories(app_folder);
    write_file(app_folder / "installed", "");
    fs::copy_file(QORV_STAND_IN_OLD, installed);
    fs::permissions(installed, fs::perms(0755));
    old_build = read_file(QORV_STAND_IN_OLD);
    new_build = read_file(QORV_STAND_IN_NEW);
    ASSERT_NE(sha256_hex_of(old_build), sha256_hex_of(new_build));
    pki = test::TestPki::create(dir / "pki");
    feed = std::make_unique<test::HttpsFeed>(pki);
  }

  void publish(std::uint64_t timestamp, const std::string& commit, const std::string& build,
               const std::string& patches) {
    test::publish_build(*feed, signer, timestamp, commit, build, patches);
  }
  static std::string full_path(const std::string& build) { return test::full_build_path(build); }

  // Starts the installed build as the user would, with one install token, and waits for it.
  void run_installed_and_install() {
    write_file(token, "");
    platform::SpawnOptions options;
    options.program = installed;
    options.args = {"--from-test", "two words"};
    options.environment = platform::environment_with(platform::current_environment(), {
        {"HOME", (dir / "home").string()},
        {"XDG_DATA_HOME", (dir / "xdg-data").string()},
        {"XDG_CACHE_HOME", (dir / "xdg-cache").string()},
        {"QORV_E2E_ORIGIN", feed->origin()},
        {"QORV_E2E_KEY", hex(signer.public_key)},
        {"QORV_E2E_CA", pki.ca_file.string()},
        {"QORV_E2E_LOG", log.string()},
        {"QORV_E2E_INSTALL_TOKEN", token.string()},
        {"QORV_E2E_DATA", (dir / "data").string()},
    });
    // No display: a failure is reported on standard error instead of a message box.
    auto& environment = *options.environment;
    std::erase_if(environment, [](const auto& pair) {
      return pair.first == "DISPLAY" || pair.first == "WAYLAND_DISPLAY" || pair.first == "QORV_RECOVERY_INSTALL";
    });
    options.stdin_handle = platform::Stdio::null_device();
    auto app = platform::spawn(options);
    ASSERT_TRUE(app) << app.error().text();
    auto ended = app->wait_for(std::chrono::seconds(60));
    ASSERT_TRUE(ended && *ended) << "the installed build did not exit";
    EXPECT_TRUE((*ended)->success()) << (*ended)->text() << "\n" << read_file(log);
  }

  // Waits (bounded) until the log of starts holds `count` lines starting with `prefix`.
  bool wait_for_starts(const std::string& prefix, int count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      std::istringstream lines(read_file(log));
      int found = 0;
      for (std::string line; std::getline(lines, line);) found += line.starts_with(prefix);
      if (found >= count) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // Waits (bounded) until no process holds the update lock: the helper has ended.
  bool wait_for_lock_free() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!open_update_lock(app_folder)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  std::vector<fs::path> previous_folders() const { return test::previous_version_folders(app_folder); }
  static std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
  }

  test::TempDir dir;
  fs::path app_folder = dir / "Quorvane";
  fs::path installed = app_folder / "quorvane";
  fs::path log = dir / "starts.log";
  fs::path token = dir / "install-token";
  std::string old_build;
  std::string new_build;
  test::TestPki pki;
  test::TestSigner signer;
  std::unique_ptr<test::HttpsFeed> feed;
};

TEST_F(UpdateEndToEnd, UpdatesThroughAPatchThenRollsBackABuildThatCannotStart) {
  // 1. Build A finds build B on the feed with a patch from itself, installs it and exits; its
  //    recovery copy puts B in place and starts it.
  const std::string patch = zstd_patch(old_build, new_build);
  ASSERT_FALSE(patch.empty());
  ASSERT_LT(patch.size() * 10, new_build.size() * 9);
  const std::string patch_path = "/updates/" + sha256_hex_of(patch) + "/" + feed_name + ".zst";
  feed->serve(patch_path, patch);
  publish(2000, "bbbbbbb", new_build,
          fmt::format("{{\"from\":\"{}\",\"sha256\":\"{}\",\"size\":{}}}", sha256_hex_of(old_build),
                      sha256_hex_of(patch), patch.size()));
  run_installed_and_install();
  ASSERT_TRUE(wait_for_starts("started B", 1)) << read_file(log);
  ASSERT_TRUE(wait_for_lock_free());
  EXPECT_EQ(read_file(log),
            "started A recovery=unset --from-test two words\ninstall ok\n"
            "started B recovery=unset --from-test two words\n");
  EXPECT_TRUE(read_file(installed) == new_build);
  EXPECT_EQ(feed->request_count(patch_path), 1);
  EXPECT_EQ(feed->request_count(full_path(new_build)), 0);
  auto folders = previous_folders();
  ASSERT_EQ(folders.size(), 1u);
  const fs::path first = folders[0];
  EXPECT_EQ(names_in(first), std::set<std::string>{"quorvane"});
  EXPECT_TRUE(read_file(first / "quorvane") == old_build);

  // 2. Build B installs a build C that cannot be started: the helper (B's recovery copy) puts
  //    B back, reports the failure and starts B again.
  const std::string broken = "this is not a program\n" + std::string(100000, '#');
  publish(3000, "ccccccc", broken, "");
  run_installed_and_install();
  ASSERT_TRUE(wait_for_starts("started B", 3)) << read_file(log);
  ASSERT_TRUE(wait_for_lock_free());
  EXPECT_TRUE(read_file(installed) == new_build);
  EXPECT_EQ(fs::status(installed).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  folders = previous_folders();
  ASSERT_EQ(folders.size(), 2u);
  const fs::path second = folders[0] == first ? folders[1] : folders[0];
  EXPECT_EQ(names_in(second), (std::set<std::string>{"quorvane", "update-in-progress", "update-error.log"}));
  EXPECT_EQ(read_file(second / "update-error.log"),
            platform::SysError{ENOEXEC}.text() + " The verified previous version is at " +
                installed.string() + ".");
  EXPECT_EQ(feed->request_count(full_path(broken)), 1);

  // 3. The uninstaller's clean-up removes every previous version of the installed app.
  platform::SpawnOptions remove;
  remove.program = installed;
  remove.args = {"--remove-desktop-updates"};
  auto removing = platform::spawn(remove);
  ASSERT_TRUE(removing);
  auto removed = removing->wait_for(std::chrono::seconds(30));
  ASSERT_TRUE(removed && *removed);
  EXPECT_TRUE((*removed)->success()) << (*removed)->text();
  EXPECT_TRUE(previous_folders().empty());
  EXPECT_TRUE(read_file(installed) == new_build);
}

// Runs `program` with `args` and no display; its exit code and standard error.
std::pair<int, std::string> run_helper_mode(const fs::path& program, std::vector<std::string> args) {
  platform::SpawnOptions options;
  options.program = program;
  options.args = std::move(args);
  options.environment = platform::current_environment();
  std::erase_if(*options.environment,
                [](const auto& pair) { return pair.first == "DISPLAY" || pair.first == "WAYLAND_DISPLAY"; });
  options.stdin_handle = platform::Stdio::null_device();
  options.stderr_handle = platform::Stdio::piped();
  auto child = platform::spawn(options);
  if (!child) return {-1, child.error().text()};
  platform::UniqueFd err = child->take_stderr();
  std::string text;
  std::array<std::uint8_t, 4096> buffer;
  while (auto n = platform::read_some(err.get(), buffer)) {
    if (*n == 0) break;
    text.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
  auto status = child->wait_for(std::chrono::seconds(30));
  if (!status || !*status) return {-2, text};
  return {(*status)->shell_code(), text};
}

// The helper modes of a real build, started where they must refuse to act.
TEST(UpdateHelperModes, RefuseOutsideTheirPlace) {
  test::TempDir dir;
  const fs::path folder = dir / "Quorvane";
  const fs::path installed = folder / "quorvane";
  fs::create_directories(folder / "quorvane-previous-Abc123");
  write_file(folder / "quorvane-previous-Abc123" / "next", "staged");
  fs::copy_file(QORV_STAND_IN_OLD, installed);
  fs::permissions(installed, fs::perms(0755));
  const std::string sha = sha256_hex_of(read_file(installed));

  // The installed executable is not a recovery copy: the helper touches nothing.
  auto [code, error] = run_helper_mode(installed, {"--finish-desktop-update", "1", sha, sha, "false", "/data"});
  EXPECT_EQ(code, 1);
  EXPECT_NE(error.find("Could not apply desktop update: Invalid update handoff."), std::string::npos) << error;
  EXPECT_TRUE(read_file(installed) == read_file(QORV_STAND_IN_OLD));

  // Without the "installed" marker the clean-up of previous versions does nothing.
  std::tie(code, error) = run_helper_mode(installed, {"--remove-desktop-updates"});
  EXPECT_EQ(code, 0) << error;
  EXPECT_TRUE(fs::exists(folder / "quorvane-previous-Abc123" / "next"));
  fs::create_directory(folder / "installed");  // a folder is not the marker either
  std::tie(code, error) = run_helper_mode(installed, {"--remove-desktop-updates"});
  EXPECT_EQ(code, 0) << error;
  EXPECT_TRUE(fs::exists(folder / "quorvane-previous-Abc123" / "next"));
}

}  // namespace
}  // namespace qorv
