#include <chrono>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "listening_socket.h"
#include "support/temp_dir.h"
#include "support/test_child.h"

namespace qorv {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::TestChild;
using Env = std::vector<std::pair<std::string, std::string>>;

// A private home for each run of the program: its own HOME, XDG folders and no QORV_HOME.
Env private_env(const TempDir& dir, const std::string& qorv_home = "") {
  return {{"HOME", (dir / "home").string()},
          {"XDG_DATA_HOME", (dir / "xdg-data").string()},
          {"XDG_CACHE_HOME", (dir / "xdg-cache").string()},
          {"QORV_HOME", qorv_home},
          {"DISPLAY", ""},
          {"WAYLAND_DISPLAY", ""}};
}

// Folds a wait status into one number so that a failed comparison shows what happened: -1000 when
// there is no status, the negated signal number when the child was killed (SIGKILL gives -9),
// otherwise the plain exit code.
int exit_code(const std::optional<int>& status) {
  if (!status) return -1000;
  if (!WIFEXITED(*status)) return -WTERMSIG(*status);
  return WEXITSTATUS(*status);
}

const std::string remedy =
    "\n\nMake the folder writable, or start Quorvane with --data <folder> to keep the data in another folder.";

TEST(Entry, CommandModeReportsAnUnusableDataFolderOnStandardError) {
  TempDir dir;
  // A plain file in the place of a folder gives "Not a directory" even to root, whereas a folder
  // with its write permission removed would not stop root.
  test::write_file(dir / "a-file", "");
  struct Case {
    std::vector<std::string> args;
    std::string qorv_home;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--headless", "--data"}, "", "--data needs a folder."},
      {{"--headless", "--data="}, "", "--data needs a folder."},
      {{"--data", "", "--headless"}, "", "--data needs a folder."},
      // Help and version wait for the server copy, which cannot come without a folder.
      {{"--data=", "-v"}, "", "--data needs a folder."},
      {{"--help", "--headless", "--data"}, "", "--data needs a folder."},
      {{"--recover", "--data", (dir / "a-file").string()}, "",
       "Quorvane cannot write to the folder given with --data, " + (dir / "a-file").string() +
           ": Not a directory (os error 20)" + remedy},
      {{"--headless"}, (dir / "a-file").string(),
       "Quorvane cannot write to the folder QORV_HOME names, " + (dir / "a-file").string() +
           ": Not a directory (os error 20)" + remedy},
  };
  for (const auto& c : cases) {
    // Five of the cases expect the same message, so only the arguments tell which one failed.
    SCOPED_TRACE(testing::PrintToString(c.args));
    TestChild program(QORV_PROGRAM_PATH, c.args, private_env(dir, c.qorv_home));
    ASSERT_TRUE(program.started());
    EXPECT_EQ(program.read_stderr(), "Quorvane could not start: " + c.message + "\n");
    EXPECT_EQ(program.read_rest(), "");
    EXPECT_EQ(exit_code(program.wait()), 1);
  }
}

// The process whose command line is exactly `args`, looked for until `deadline`.
// The command line of process `pid`; empty once it has gone. Read with plain reads: a process
// that ends while its file is read fails the read (ESRCH), which a stream would throw for.
std::string command_line_of(const std::string& pid) {
  const int fd = ::open(("/proc/" + pid + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(n));
  ::close(fd);
  return text;
}

std::optional<int> find_process(const std::vector<std::string>& args, std::chrono::steady_clock::time_point deadline) {
  std::string wanted;
  for (const auto& arg : args) wanted += arg + '\0';
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      if (command_line_of(name) == wanted) return std::stoi(name);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return std::nullopt;
}

// A loopback TCP listener that accepts nothing: an X client pointed at it waits for the server's
// greeting, so a relaunched program stays alive long enough to be seen.
class SilentDisplay {
 public:
  SilentDisplay() {
    fd_ = listening::listen_tcp("127.0.0.1", 0, 8).value_or(-1);
    if (fd_ >= 0) port_ = listening::local_port(fd_);
  }
  ~SilentDisplay() {
    if (fd_ >= 0) ::close(fd_);
  }
  // X display numbers are TCP ports counted from 6000.
  std::string display() const { return port_ > 6000 ? "127.0.0.1:" + std::to_string(port_ - 6000) : ""; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(Entry, AnImportPairAloneWithQorvHomeRelaunchesWithThatDataFolder) {
  TempDir dir;
  const std::string project = (dir / "part.QORV").string();
  // The space in the name checks that the folder reaches the relaunched program as one argument.
  const std::string qorv_home = (dir / "shared data").string();
  SilentDisplay silent_display;
  ASSERT_NE(silent_display.display(), "");
  Env env = private_env(dir, qorv_home);
  for (auto& [name, value] : env) {
    if (name == "DISPLAY") value = silent_display.display();
  }
  TestChild program(QORV_PROGRAM_PATH, {"--import-qorv", project}, env);
  ASSERT_TRUE(program.started());
  // The relaunched program is this program with "--data" and QORV_HOME added.
  auto relaunched = find_process({fs::canonical(QORV_PROGRAM_PATH).string(), "--import-qorv", project, "--data", qorv_home},
                                 std::chrono::steady_clock::now() + std::chrono::seconds(20));
  // The exit code is checked before the search result, so both are reported when no relaunched
  // process was found.
  EXPECT_EQ(exit_code(program.wait(std::chrono::seconds(20))), 0);
  ASSERT_TRUE(relaunched.has_value()) << "no relaunched process was seen";
  ::kill(*relaunched, SIGKILL);
}

TEST(Entry, WithoutADisplayTheProgramSaysWhichDisplayOrThatNoneIsSet) {
  TempDir dir;
  const int closed_port = test::free_loopback_port();
  // The display number is the port minus 6000 and has to be positive.
  ASSERT_GT(closed_port, 6000);
  const std::string closed_display = "127.0.0.1:" + std::to_string(closed_port - 6000);
  struct Case {
    std::string display, wayland_display, message;
  };
  const std::vector<Case> cases = {
      {"", "", "Quorvane could not start: no display is set (DISPLAY and WAYLAND_DISPLAY are empty).\n"},
      {closed_display, "", "Quorvane could not start: the display " + closed_display + " cannot be opened.\n"},
      {closed_display, "no-such-wayland", "Quorvane could not start: the displays no-such-wayland and " +
                                              closed_display + " cannot be opened.\n"},
  };
  for (const Case& c : cases) {
    Env env = private_env(dir);
    // These pairs repeat names that private_env has already set to empty, so the expected messages
    // depend on the later pair winning.
    env.push_back({"DISPLAY", c.display});
    env.push_back({"WAYLAND_DISPLAY", c.wayland_display});
    // A Wayland display name is looked up in this folder, which the test never creates, so
    // "no-such-wayland" has no socket there.
    env.push_back({"XDG_RUNTIME_DIR", (dir / "runtime").string()});
    TestChild program(QORV_PROGRAM_PATH, {"--data", (dir / "data").string()}, env);
    ASSERT_TRUE(program.started());
    EXPECT_EQ(exit_code(program.wait(std::chrono::seconds(20))), 1) << c.message;
    EXPECT_EQ(program.read_stderr(std::chrono::seconds(5)), c.message);
  }
}

}  // namespace
}  // namespace qorv
