// Single-instance coordination between real processes.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <thread>

#include "window/framework_fixture.h"

namespace qorv::test {
namespace {

// QORV_TEST_PROGRAM_DIR has to be a string literal set by the build. The path can hold characters
// special to the shell, so the commands below pass it through quoted().
const std::string helper = std::string(QORV_TEST_PROGRAM_DIR) + "/framework_instance_helper";

// Between single quotes the shell takes everything literally except the quote itself. An inner
// quote therefore closes the string, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class InstanceTest : public FrameworkTest {
 protected:
  // Helpers started with the same prefix share one application id and one record file, which makes
  // them launches of the same application. The trailing space lets the program path follow
  // directly.
  std::string environment() const {
    return "QORV_HELPER_APP_ID=" + app_id_ + " QORV_HELPER_RECORD=" + quoted((dir_ / "launches.jsonl").string()) + " ";
  }
  // Reads the record afresh on each call, so that wait_until can poll it. One line holds one
  // launch as JSON.
  std::vector<nlohmann::json> launches() const {
    std::vector<nlohmann::json> out;
    std::istringstream lines(read_file(dir_ / "launches.jsonl"));
    for (std::string line; std::getline(lines, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }
  // Drawn once per test object, so the processes of one test meet each other and not those of
  // another test.
  std::string app_id_ = unique_identifier();
};

// Starts the helper as the primary instance and returns its output stream once it is ready.
FILE* start_primary(const std::string& command, std::string& ready_line) {
  // The caller owns the stream and must pass it to pclose, which also yields the exit status.
  FILE* primary = ::popen(command.c_str(), "r");
  if (primary == nullptr) return nullptr;
  char line[512] = {};
  // Blocks until the helper prints a line or ends. If it ends silently, ready_line stays empty and
  // the caller's comparison fails.
  if (std::fgets(line, sizeof line, primary) != nullptr) ready_line = line;
  return primary;
}

TEST_F(InstanceTest, LaterLaunchesHandTheirArgumentsAndFolderToTheFirst) {
  std::string ready;
  // timeout ends a helper that hangs, so that pclose cannot wait forever, and otherwise passes on
  // the helper's own exit code.
  FILE* primary = start_primary("timeout 60 env " + environment() + quoted(helper) + " first", ready);
  ASSERT_NE(primary, nullptr);
  ASSERT_EQ(ready, "ready unique=1 \n");

  std::filesystem::create_directories(dir_ / "elsewhere");
  // The cd affects this launch alone, so the folder recorded later must have come from it and not
  // from the primary. The space, the equals sign and the --help after -- show that arguments pass
  // through unparsed.
  const std::string second = "cd " + quoted((dir_ / "elsewhere").string()) + " && timeout 20 env " + environment() +
                             quoted(helper) + " --import-qorv '/tmp/a b.qorv' --data=x -- --help";
  EXPECT_EQ(std::system(second.c_str()), 0);  // the later launch ends at once with success
  ASSERT_TRUE(wait_until([&] { return launches().size() == 1; }));
  const auto launch = launches()[0];
  EXPECT_EQ(launch["args"], nlohmann::json::parse(R"([")" + helper + R"(", "--import-qorv", "/tmp/a b.qorv", "--data=x", "--", "--help"])"));
  EXPECT_EQ(launch["cwd"], (dir_ / "elsewhere").string());

  EXPECT_EQ(std::system(("timeout 20 env " + environment() + quoted(helper) + " --stop").c_str()), 0);
  // Waits for the primary to end, so the count below needs no polling. It is two because the
  // --stop launch is recorded as well.
  const int status = ::pclose(primary);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 5);
  EXPECT_EQ(launches().size(), 2u);
}

TEST_F(InstanceTest, WithoutASessionBusItRunsAloneAndSaysWhy) {
  std::string ready;
  FILE* lone = start_primary("timeout 60 env DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus " + environment() +
                                 quoted(helper) + " alone",
                             ready);
  ASSERT_NE(lone, nullptr);
  // rfind with start 0 matches only at the beginning. The reason after the colon varies, so it is
  // left out of the comparison and printed on failure.
  EXPECT_EQ(ready.rfind("ready unique=0 single-instance coordination is off: ", 0), 0u) << ready;
  EXPECT_EQ(::pclose(lone), 0);
  EXPECT_TRUE(launches().empty());
}

TEST_F(InstanceTest, AReleasedInstanceNoLongerTakesLaterLaunches) {
  std::string ready;
  FILE* first = start_primary("timeout 60 env " + environment() + quoted(helper) + " first", ready);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(ready, "ready unique=1 \n");
  ASSERT_EQ(std::system(("timeout 20 env " + environment() + quoted(helper) + " --release").c_str()), 0);
  ASSERT_TRUE(wait_until([&] { return launches().size() == 1; }));
  // The two marker files are a handshake: this one asks for the release, and the helper's
  // .released file confirms it. Without the wait, the next launch could still reach the first
  // process.
  write_file(dir_ / "launches.jsonl.release", "");
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(dir_ / "launches.jsonl.released"); }));

  // The first process still runs, yet the next launch becomes a primary instance of its own.
  std::string second_ready;
  FILE* second = start_primary("timeout 60 env " + environment() + quoted(helper) + " second", second_ready);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second_ready, "ready unique=1 \n");
  // The stop must reach the second process, which ends with 5. The first ends with 6 once the .end
  // file appears, so the two codes tell which process took the launch.
  EXPECT_EQ(std::system(("timeout 20 env " + environment() + quoted(helper) + " --stop").c_str()), 0);
  const int second_status = ::pclose(second);
  EXPECT_TRUE(WIFEXITED(second_status) && WEXITSTATUS(second_status) == 5);

  write_file(dir_ / "launches.jsonl.end", "");
  const int first_status = ::pclose(first);
  EXPECT_TRUE(WIFEXITED(first_status) && WEXITSTATUS(first_status) == 6);
}

}  // namespace
}  // namespace qorv::test
