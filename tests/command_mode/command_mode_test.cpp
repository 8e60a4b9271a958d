/*
 * Runs the built program as a child process in command mode and watches it from outside, through
 * its output, exit status and files. A demo server stands in for the real one: environment
 * variables steer how it ends, and it writes the arguments, environment and process id it was
 * given to a record file that the tests parse. Each test has its own temporary folder for home,
 * data and record, so copies of the server left by one do not affect another. Tests that signal
 * the program first read its listening line, so that the server is already up.
 */
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "server/server_image.h"
#include "support/temp_dir.h"
#include "support/test_child.h"

namespace qorv {
namespace {

using namespace std::chrono_literals;

// The program in command mode, with a home and data folder of its own.
struct CommandMode {
  // Declared first because the paths below are built from it when the object is initialised.
  test::TempDir dir;
  std::filesystem::path data = dir / "data";
  std::filesystem::path record = dir / "record.jsonl";
  int port = test::free_loopback_port();

  std::vector<std::pair<std::string, std::string>> environment(
      std::vector<std::pair<std::string, std::string>> extra = {}) const {
    std::vector<std::pair<std::string, std::string>> env{{"HOME", (dir / "home").string()},
                                                         {"XDG_DATA_HOME", (dir / "xdg-data").string()},
                                                         {"XDG_CACHE_HOME", (dir / "xdg-cache").string()},
                                                         {"DEMO_SERVER_RECORD", record.string()}};
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }

  // "--data" and the folder, then `args`.
  std::unique_ptr<test::TestChild> start(std::vector<std::string> args,
                                         std::vector<std::pair<std::string, std::string>> extra = {}) const {
    // Inserted in front, so every run uses the temporary data folder and the caller's arguments
    // keep their order.
    args.insert(args.begin(), {"--data", data.string()});
    auto child = std::make_unique<test::TestChild>(QORV_PROGRAM_PATH, args, environment(std::move(extra)));
    EXPECT_TRUE(child->started());
    return child;
  }

  // One JSON value per line, one line for each start of the server. Each line must end in a line
  // feed, which is where the next one is looked for.
  std::vector<nlohmann::json> records() const {
    std::vector<nlohmann::json> out;
    std::string text = test::read_file(record);
    for (std::size_t start = 0; start < text.size();) {
      auto end = text.find('\n', start);
      out.push_back(nlohmann::json::parse(text.substr(start, end - start)));
      start = end + 1;
    }
    return out;
  }

  // The name is worked out from the embedded server, so the test must be built with the same
  // server image as the program.
  std::filesystem::path copy_path() const { return data / "cache" / "server" / server_copy_name(embedded_server()); }
};

// Keeps three endings apart: -1 for no status in time, the code itself for a normal exit, and 1000
// plus the number for a signal. A program killed by signal 11 gives 1011, which cannot be confused
// with an exit code of 139.
int exit_code(std::optional<int> status) {
  if (!status) return -1;
  return WIFEXITED(*status) ? WEXITSTATUS(*status) : 1000 + WTERMSIG(*status);
}

TEST(CommandMode, InformationalArgumentsRunTheServerWithTheCallersHandles) {
  CommandMode mode;
  for (const auto& [argument, output] : {std::pair{"--version", "Quorvane server (demo) 0.1.0"},
                                         std::pair{"-v", "Quorvane server (demo) 0.1.0"}}) {
    auto child = mode.start({argument});
    EXPECT_EQ(child->read_line().value_or("none"), output);
    EXPECT_EQ(exit_code(child->wait()), 0);
  }
  auto help = mode.start({"--help"});
  auto first = help->read_line().value_or("none");
  // The server names the program as it was started.
  EXPECT_EQ(first, fmt::format("Usage: {} [--port N] [--host ADDRESS]", QORV_PROGRAM_PATH));
  EXPECT_EQ(exit_code(help->wait()), 0);
}

TEST(CommandMode, ServerGetsTheArgumentsAsTheyAreAndAnEnvironmentWithoutStaleNames) {
  CommandMode mode;
  // The stale names are set on the program, as if it had been started from another instance's
  // environment. One of them must arrive with a new value, the others not at all.
  auto child = mode.start({"--headless", "--port", std::to_string(mode.port), "--extra", "two words"},
                          {{"QORV_SAVE_TOKEN", "stale-token"}, {"QORV_MIGRATE_FROM", "/stale/folder"},
                           {"QORV_COMMAND", "stale-command"}, {"DEMO_SERVER_EXIT_EARLY", "0"}});
  EXPECT_EQ(exit_code(child->wait()), 0);
  auto records = mode.records();
  ASSERT_EQ(records.size(), 1u);
  // "--headless" and the data folder are gone, and the argument with a space is still a single
  // one.
  EXPECT_EQ(records[0]["args"], (nlohmann::json{"--port", std::to_string(mode.port), "--extra", "two words"}));
  const auto& env = records[0]["env"];
  // A missing name yields the empty default, so it fails the comparison instead of throwing.
  EXPECT_EQ(env.value("QORV_COMMAND", ""), QORV_PROGRAM_PATH);
  EXPECT_EQ(env.value("QORV_HOME", ""), mode.data.string());
  EXPECT_EQ(env.value("QORV_DATA_SOURCE", ""), "flag");
  EXPECT_FALSE(env.contains("QORV_SAVE_TOKEN"));
  EXPECT_FALSE(env.contains("QORV_MIGRATE_FROM"));
}

TEST(CommandMode, ExitCodeIsTheServers) {
  CommandMode mode;
  struct Case {
    std::pair<std::string, std::string> server_switch;
    // For a server that dies by a signal the program itself exits normally, with 128 plus the
    // number: 139 for signal 11.
    int code;
  } cases[] = {{{"DEMO_SERVER_EXIT_EARLY", "7"}, 7}, {{"DEMO_SERVER_DIE_SIGNAL", "11"}, 128 + 11}};
  for (const auto& c : cases) {
    auto child = mode.start({"--headless", "--port", std::to_string(mode.port)}, {c.server_switch});
    EXPECT_EQ(exit_code(child->wait()), c.code) << c.server_switch.first;
  }
}

TEST(CommandMode, StopSignalsReachTheServerAndTheProgramWaitsForIt) {
  CommandMode mode;
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    // The server takes 300 ms to stop, well beyond the 100 ms wait below, so a program that left
    // without waiting for it would be noticed.
    auto child = mode.start({"--headless", "--port", std::to_string(mode.port)},
                            {{"DEMO_SERVER_STOP_DELAY_MS", "300"}, {"DEMO_SERVER_STOP_EXIT_CODE", "5"}});
    auto listening = child->read_line().value_or("none");
    EXPECT_TRUE(listening.starts_with("Quorvane server listening on")) << listening;
    child->kill(signal_number);
    // Still running while the server takes its time to stop.
    EXPECT_FALSE(child->wait(100ms).has_value());
    // The code 5 comes from the server's own stop, which shows that the signal led to an orderly
    // end there.
    EXPECT_EQ(exit_code(child->wait()), 5) << signal_number;
    EXPECT_NE(child->read_stderr().find(fmt::format("Quorvane server stopping ({})", strsignal(signal_number))),
              std::string::npos);
  }
}

TEST(CommandMode, ServerEndsWhenTheProgramIsKilled) {
  CommandMode mode;
  auto child = mode.start({"--headless", "--port", std::to_string(mode.port)});
  ASSERT_TRUE(child->read_line().has_value());
  auto records = mode.records();
  ASSERT_EQ(records.size(), 1u);
  int server = records[0]["pid"].get<int>();
  // The server is not a child of this process, so it cannot be waited for. A process descriptor
  // becomes readable when the process ends, and it is opened before the kill so that it refers to
  // the right process.
  int watch = static_cast<int>(::syscall(SYS_pidfd_open, server, 0));
  ASSERT_GE(watch, 0);
  // SIGKILL cannot be caught, so the program gets no chance to stop the server itself.
  child->kill(SIGKILL);
  pollfd entry{watch, POLLIN, 0};
  // 1 means the descriptor became ready; 0 would mean the server was still running after five
  // seconds.
  EXPECT_EQ(::poll(&entry, 1, 5000), 1);
  ::close(watch);
}

TEST(CommandMode, CopyThatWillNotRunIsUnpackedAgain) {
  CommandMode mode;
  // The first run leaves the unpacked copy that the next steps spoil.
  auto first = mode.start({"--version"});
  EXPECT_EQ(exit_code(first->wait()), 0);
  ASSERT_TRUE(std::filesystem::exists(mode.copy_path()));
  // Still the right bytes, so it verifies; but it can no longer be run.
  ::chmod(mode.copy_path().c_str(), 0644);
  auto second = mode.start({"--version"});
  EXPECT_EQ(second->read_line().value_or("none"), "Quorvane server (demo) 0.1.0");
  EXPECT_EQ(exit_code(second->wait()), 0);
  // The repair happens without a message to the user.
  EXPECT_EQ(second->read_stderr(), "");
  EXPECT_EQ(::access(mode.copy_path().c_str(), X_OK), 0);
}

TEST(CommandMode, DataFolderThatCannotBeUsedIsReported) {
  CommandMode mode;
  // A plain file where a parent folder is needed makes the data folder impossible to create, even
  // for root, which folder permissions would not.
  test::write_file(mode.dir / "a-file", "x");
  auto child = std::make_unique<test::TestChild>(
      QORV_PROGRAM_PATH, std::vector<std::string>{"--data", (mode.dir / "a-file" / "data").string(), "--version"},
      mode.environment());
  EXPECT_EQ(exit_code(child->wait()), 1);
  std::string error = child->read_stderr();
  EXPECT_TRUE(error.starts_with("Quorvane could not start: ")) << error;
  EXPECT_TRUE(error.ends_with("\n")) << error;
  // No record means the server was not started at all.
  EXPECT_FALSE(std::filesystem::exists(mode.record));
}

}  // namespace
}  // namespace qorv
