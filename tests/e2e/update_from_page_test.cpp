// An update between two real builds of the program, installed by the workspace page: the older
// build, in a per-user install as the install step lays it out (<prefix>/lib/quorvane with the
// "installed" marker, started through <prefix>/bin/quorvane), finds the newer one on the loopback
// HTTPS feed with a zstd patch from itself, installs it from the page and exits; its recovery
// copy replaces the executable and starts the new build. A later update to a build that cannot
// start is rolled back and the verified build started again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "app/updates/staging.h"
#include "e2e/program_run.h"
#include "platform/process.h"
#include "platform/sys_error.h"
#include "support/feed_builds.h"
#include "support/https_feed.h"
#include "support/installed_build.h"
#include "support/temp_dir.h"

namespace qorv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_file;
using test::sha256_hex_of;
using test::write_file;

const std::string& feed_name = test::kFeedName;
using test::zstd_patch;


std::array<std::uint8_t, 32> bytes_of_hex(const std::string& hex) {
  std::array<std::uint8_t, 32> bytes{};
  for (std::size_t i = 0; i < bytes.size() && 2 * i + 1 < hex.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  return bytes;
}

// The parent of process `pid`, or 0 once it has gone.
int parent_of(int pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto end = stat.rfind(')');
  if (end == std::string::npos) return 0;
  std::istringstream rest(stat.substr(end + 1));
  std::string state;
  int parent = 0;
  rest >> state >> parent;
  return parent;
}

// Whether `pid` still runs (a zombie has ended).
bool running(int pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto end = stat.rfind(')');
  return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z';
}

std::string executable_of(int pid) {
  std::error_code error;
  return fs::read_symlink(fmt::format("/proc/{}/exe", pid), error).string();
}

// The processes holding a descriptor of `file`, for failure messages.
std::string holders_of(const fs::path& file) {
  std::string found;
  std::error_code error;
  for (const auto& process : fs::directory_iterator("/proc", error)) {
    std::error_code inner;
    for (const auto& fd : fs::directory_iterator(process.path() / "fd", inner)) {
      std::error_code link_error;
      if (fs::read_symlink(fd.path(), link_error) == file)
        found += fmt::format("{} ({}) ", process.path().filename().string(), executable_of(std::atoi(process.path().filename().c_str())));
    }
  }
  return found;
}

class UpdateFromPage : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef QORV_UPDATE_OLD_BUILD
    GTEST_SKIP() << "the two update test builds are made only in builds without sanitizers";
#else
    old_build = read_file(QORV_UPDATE_OLD_BUILD);
    new_build = read_file(QORV_UPDATE_NEW_BUILD);
    ASSERT_FALSE(old_build.empty());
    ASSERT_NE(sha256_hex_of(old_build), sha256_hex_of(new_build));
    signer = test::TestSigner(bytes_of_hex(QORV_UPDATE_SEED));
    ASSERT_EQ(signer.public_key, bytes_of_hex(QORV_UPDATE_PUBLIC_KEY));
    pki = test::TestPki::create(dir / "pki");
    try {
      feed = std::make_unique<test::HttpsFeed>(pki, QORV_UPDATE_PORT);
    } catch (const std::exception& error) {
      GTEST_SKIP() << "the update feed's port " << QORV_UPDATE_PORT << " is taken: " << error.what();
    }
    // The builds trust the CA file at a fixed place. It is replaced only once the port is this
    // run's, and whole: a run that skips, or one writing it meanwhile, would otherwise change the
    // CA under the builds of a run that is still going.
    const fs::path trusted = fs::path(QORV_UPDATE_FOLDER) / "pki" / "ca.pem";
    fs::create_directories(trusted.parent_path());
    const fs::path incoming = trusted.parent_path() / fmt::format("ca.pem.{}", ::getpid());
    fs::copy_file(pki.ca_file, incoming, fs::copy_options::overwrite_existing);
    fs::rename(incoming, trusted);
    // The older build trusts the test CA, so it does not install itself: the install step lays the
    // prefix out from the installable build, and the older build's program takes the place of the
    // installed one.
    const auto install = test::install_build(prefix);
    ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
    ASSERT_TRUE(fs::exists(app_folder / "installed"));
    fs::copy_file(QORV_UPDATE_OLD_BUILD, installed, fs::copy_options::overwrite_existing);
    ASSERT_TRUE(read_file(installed) == old_build);
    for (const char* folder : {"home", "xdg-data", "xdg-cache", "xdg-config"}) fs::create_directories(dir / folder);
#endif
  }

  void TearDown() override {
    for (const int pid : started) {
      if (running(pid)) ::kill(pid, SIGKILL);
    }
  }

  void publish(std::uint64_t timestamp, const std::string& commit, const std::string& build,
               const std::string& patches) {
    test::publish_build(*feed, signer, timestamp, commit, build, patches);
  }
  static std::string full_path(const std::string& build) { return test::full_build_path(build); }

  // Starts the installed program as the user would, with one install token for its page, and
  // waits until it has ended.
  void run_installed_and_install_from_page() {
    write_file(token, "");
    platform::SpawnOptions options;
    options.program = prefix / "bin" / "quorvane";
    options.args = {"--data", (dir / "data").string(), "--port", "0"};
    platform::Environment environment = platform::current_environment();
    std::erase_if(environment, [](const auto& pair) {
      return pair.first == "QORV_HOME" || pair.first == "QORV_RECOVERY_INSTALL" || pair.first.starts_with("DEMO_SERVER_");
    });
    options.environment = platform::environment_with(std::move(environment), {
        {"HOME", (dir / "home").string()},
        {"XDG_DATA_HOME", (dir / "xdg-data").string()},
        {"XDG_CACHE_HOME", (dir / "xdg-cache").string()},
        {"XDG_CONFIG_HOME", (dir / "xdg-config").string()},
        {"DEMO_SERVER_RECORD", server_record.string()},
        {"DEMO_SERVER_INSTALL_UPDATE", token.string()},
    });
    options.stdin_handle = platform::Stdio::null_device();
    auto app = platform::spawn(options);
    ASSERT_TRUE(app) << app.error().text();
    started.push_back(app->pid());
    auto ended = app->wait_for(std::chrono::seconds(120));
    ASSERT_TRUE(ended && *ended) << "the installed build did not exit\n" << desktop_log();
    EXPECT_TRUE((*ended)->success()) << (*ended)->text() << "\n" << desktop_log();
    EXPECT_FALSE(fs::exists(token)) << "the page never loaded";
  }

  std::vector<nlohmann::json> server_starts() const { return test::read_json_lines(server_record); }
  std::string desktop_log() const { return read_file(dir / "data" / "logs" / "desktop.log"); }

  // Waits for the `count`th server start and answers the program that started it, or 0.
  int program_of_server_start(std::size_t count) {
    if (!test::eventually(120s, [&] { return server_starts().size() >= count; })) return 0;
    const int program = parent_of(server_starts()[count - 1].value("pid", 0));
    if (program > 0) started.push_back(program);
    return program;
  }

  void close_and_wait(int pid) {
    EXPECT_TRUE(test::close_window_of(pid)) << desktop_log();
    EXPECT_TRUE(test::eventually(60s, [&] { return !running(pid); })) << desktop_log();
    EXPECT_TRUE(test::eventually(60s, [&] { return open_update_lock(app_folder).has_value(); }))
        << "the update lock is held by: " << holders_of(app_folder / ".quorvane-update.lock");
  }

  std::vector<fs::path> previous_folders() const { return test::previous_version_folders(app_folder); }

  test::TempDir dir;
  fs::path prefix = dir / "prefix";
  fs::path installed = test::installed_program(prefix);
  fs::path app_folder = installed.parent_path();
  fs::path token = dir / "install-token";
  fs::path server_record = dir / "server-starts.jsonl";
  std::string old_build;
  std::string new_build;
  test::TestPki pki;
  test::TestSigner signer;
  std::unique_ptr<test::HttpsFeed> feed;
  std::vector<int> started;
};

TEST_F(UpdateFromPage, InstallsThroughAPatchThenRollsBackABuildThatCannotStart) {
  // 1. The old build's page installs the new build through a patch; the program exits and its
  //    recovery copy puts the new build in place and starts it.
  const std::string patch = zstd_patch(old_build, new_build);
  ASSERT_FALSE(patch.empty());
  ASSERT_LT(patch.size() * 10, new_build.size() * 9);
  const std::string patch_path = "/updates/" + sha256_hex_of(patch) + "/" + feed_name + ".zst";
  feed->serve(patch_path, patch);
  publish(2000, "bbbbbbb", new_build,
          fmt::format("{{\"from\":\"{}\",\"sha256\":\"{}\",\"size\":{}}}", sha256_hex_of(old_build),
                      sha256_hex_of(patch), patch.size()));
  run_installed_and_install_from_page();
  const int restarted = program_of_server_start(2);
  ASSERT_GT(restarted, 0) << desktop_log();
  EXPECT_EQ(executable_of(restarted), installed.string());
  EXPECT_TRUE(read_file(installed) == new_build);
  EXPECT_EQ(feed->request_count(patch_path), 1);
  EXPECT_EQ(feed->request_count(full_path(new_build)), 0);
  close_and_wait(restarted);
  EXPECT_TRUE(read_file(installed) == new_build);

  // 2. The new build's page installs a build that cannot be started: the recovery copy puts the
  //    new build back, reports why in "update-error.log" and starts the new build again.
  const std::string broken = "this is not a program\n" + std::string(100000, '#');
  publish(3000, "ccccccc", broken, "");
  run_installed_and_install_from_page();
  const int rolled_back = program_of_server_start(4);
  ASSERT_GT(rolled_back, 0) << desktop_log();
  EXPECT_EQ(executable_of(rolled_back), installed.string());
  EXPECT_TRUE(read_file(installed) == new_build);
  EXPECT_EQ(feed->request_count(full_path(broken)), 1);
  std::vector<std::string> errors;
  for (const auto& folder : previous_folders())
    if (fs::exists(folder / "update-error.log")) errors.push_back(read_file(folder / "update-error.log"));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], platform::SysError{ENOEXEC}.text() + " The verified previous version is at " +
                           installed.string() + ".");
  // The recovery copy that started it tells the user why, and holds the update lock until the
  // message is closed.
  const int helper = parent_of(rolled_back);
  ASSERT_GT(helper, 1);
  started.push_back(helper);
  EXPECT_TRUE(executable_of(helper).starts_with((app_folder / "quorvane-previous-").string())) << executable_of(helper);
  EXPECT_TRUE(test::eventually(60s, [&] { return !test::visible_windows_of(helper).empty(); }));
  // The message is closed by a key press on the active window: the restarted build's window must
  // be up first, or it can take the focus between the message's activation and the key.
  EXPECT_TRUE(test::eventually(60s, [&] { return !test::visible_windows_of(rolled_back).empty(); }));
  EXPECT_TRUE(test::close_window_of(helper));
  EXPECT_TRUE(test::eventually(60s, [&] { return !running(helper); }));
  close_and_wait(rolled_back);
  EXPECT_EQ(server_starts().size(), 4u);
}

}  // namespace
}  // namespace qorv
