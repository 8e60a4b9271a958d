// Two builds that pack different servers share one data folder: the clean-up of the one never
// removes the copy the other one's server runs from.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "e2e/program_run.h"
#include "support/loopback_http.h"
#include "support/test_child.h"

namespace qorv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What /proc says a process runs: its program's path, with " (deleted)" once that file is gone.
std::string program_of(int pid) {
  std::error_code error;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
}

int last_port_argument(const nlohmann::json& start) {
  const auto args = start.at("args").get<std::vector<std::string>>();
  for (std::size_t i = args.size(); i >= 2; --i) {
    if (args[i - 2] == "--port") return std::stoi(args[i - 1]);
  }
  return -1;
}

TEST(CopyInUse, AnotherBuildsCleanUpLeavesTheRunningCopySoTheRestartSucceeds) {
  TempDir dir;
  ProgramRun run(dir, {.dialog_answers = {"Restart server"}});
  ASSERT_TRUE(run.wait_for_log("startup navigated", 90s)) << run.log();
  ASSERT_TRUE(run.wait_for_server_starts(1, 5s));
  const int server = run.server_starts()[0].at("pid").get<int>();
  const fs::path copy = program_of(server);
  const fs::path copies = run.data_folder() / "cache" / "server";
  ASSERT_EQ(copy.parent_path(), copies) << copy;

  // A copy that nothing runs: the other build's clean-up removes it, which shows that it ran.
  const fs::path unused = copies / "quorvane-server-000000000000";
  fs::copy_file(copy, unused);

  // The other build runs its own server in the terminal with the same data folder, and stays
  // until it is stopped, so that its clean-up has all the time it needs.
  TestChild other(QORV_OTHER_SCRIPTED_PROGRAM_PATH, {"--data", run.data_folder().string(), "--headless", "--port", "0"},
                  {{"HOME", (dir / "home").string()}, {"XDG_DATA_HOME", (dir / "xdg-data").string()},
                   {"XDG_CACHE_HOME", (dir / "xdg-cache").string()}});
  const auto listening = other.read_line(60s);
  ASSERT_TRUE(listening && listening->starts_with("Quorvane server listening on ")) << listening.value_or("nothing");
  ASSERT_TRUE(eventually(30s, [&] { return !fs::exists(unused); })) << "the other build's clean-up never ran";
  // The clean-up walks a handful of entries; give it a moment past the one it removed.
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(fs::exists(copy));
  EXPECT_EQ(program_of(server), copy.string());
  other.kill(SIGTERM);
  const auto ended = other.wait(30s);
  ASSERT_TRUE(ended && WIFEXITED(*ended)) << "the other build did not end";
  EXPECT_EQ(WEXITSTATUS(*ended), 0);

  // An unexpected end now finds the copy in place: the restart runs it again.
  ASSERT_EQ(::kill(server, SIGKILL), 0);
  ASSERT_TRUE(run.wait_for_server_starts(2, 60s)) << run.log();
  const auto restarted = run.server_starts()[1];
  EXPECT_TRUE(eventually(20s, [&] { return loopback_answers(last_port_argument(restarted), "/api/desktop-info"); }));
  ASSERT_TRUE(run.wait_for_dialogs(1, 5s));
  EXPECT_EQ(run.dialogs().size(), 1u) << run.dialogs().back().dump();
  EXPECT_EQ(run.close_window_and_wait(), "exit code: 0");
}

}  // namespace
}  // namespace qorv::test
