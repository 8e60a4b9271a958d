// The demo server's side of the desktop protocol: arguments, environment, announcement lines,
// stop on the end of standard input, and command mode.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "demo_server_fixture.h"

namespace qorv::test {
namespace {

using namespace std::chrono_literals;

TEST(DemoServerProtocol, AnnouncesOriginAndAbsoluteDataFolderAndStopsAtEndOfInput) {
  DemoServer server;
  ASSERT_TRUE(server.read_ready());
  EXPECT_EQ(server.ready["quorvane"], "ready");
  EXPECT_EQ(server.ready["data"], server.home.string());
  EXPECT_TRUE(std::filesystem::is_directory(server.home));
  std::string origin = server.ready["origin"];
  ASSERT_TRUE(origin.starts_with("http://127.0.0.1:")) << origin;
  // Port 0 asks the system for a free port, so the announcement has to name the port really bound.
  EXPECT_NE(origin, "http://127.0.0.1:0");

  auto page = server.client().Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("Quorvane workspace"), std::string::npos);

  // Closing the input is the only stop request the server gets here. The ready line was read
  // first, so this covers a server that is already listening.
  server.child->close_stdin();
  auto status = server.child->wait(10s);
  ASSERT_TRUE(status) << "the server did not stop within 10 s of the end of its input";
  // The exit code has a meaning only after a normal exit, so this is checked before WEXITSTATUS.
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}

TEST(DemoServerProtocol, InputEndingBeforeItListensStillStopsIt) {
  // The input is closed right after the start, without waiting for the ready line, so its end can
  // arrive at different points of the start-up. Repeating it gives several timings a chance.
  for (int i = 0; i < 5; ++i) {
    DemoServer server;
    server.child->close_stdin();
    auto status = server.child->wait(10s);
    ASSERT_TRUE(status) << "the server did not stop within 10 s of the end of its input";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  }
}

TEST(DemoServerProtocol, RelativeDataFolderIsAnnouncedAbsolute) {
  TempDir dir;
  // The child runs in the test's folder; a relative QORV_HOME resolves against it.
  auto relative = std::filesystem::relative(dir / "rel-home", std::filesystem::current_path());
  // TestChild is used directly because DemoServer would set its own absolute QORV_HOME.
  TestChild child(QORV_DEMO_SERVER_PATH, {"--desktop", "--port", "0"}, {{"QORV_HOME", relative.string()}});
  auto line = child.read_line();
  ASSERT_TRUE(line);
  auto ready = nlohmann::json::parse(*line);
  // absolute() only puts the current folder in front and keeps any ".." parts, so the announced
  // path is expected without being normalised.
  EXPECT_EQ(std::filesystem::path(ready["data"].get<std::string>()), std::filesystem::absolute(relative));
  child.close_stdin();
  EXPECT_TRUE(child.wait());
}

// The announcement is JSON text, which cannot carry a path that is not UTF-8: the server says so
// and ends like a server that cannot start, instead of aborting. The same holds with a start
// record asked for, whose environment then holds that path too.
TEST(DemoServerProtocol, ADataFolderThatIsNotUtf8EndsWithAMessageAndAnExitCode) {
  TempDir dir;
  // Neither byte can occur in UTF-8. The expected message shows each of them as one U+FFFD, hence
  // two replacement characters.
  const std::string home = (dir / "data-\xff\xfe").string();
  for (bool recorded : {false, true}) {
    SCOPED_TRACE(recorded ? "with a start record" : "without a start record");
    Env env{{"QORV_HOME", home}};
    if (recorded) env.emplace_back("DEMO_SERVER_RECORD", (dir / "starts.jsonl").string());
    TestChild child(QORV_DEMO_SERVER_PATH, {"--desktop", "--port", "0"}, env);
    // No value means that the output ended without a line, so nothing that looks like an
    // announcement was printed.
    EXPECT_EQ(child.read_line(), std::nullopt);
    auto status = child.wait();
    ASSERT_TRUE(status);
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 2);
    EXPECT_EQ(child.read_stderr(),
              "demo-server: the data folder " + (dir / "data-\uFFFD\uFFFD").string() +
                  " is not valid UTF-8, so the ready announcement cannot name it\n");
    // The refusal must leave no data folder behind, in the first round as well as in the one with
    // a start record.
    EXPECT_FALSE(std::filesystem::exists(home));
  }
}

TEST(DemoServerProtocol, LastPortPairApplies) {
  int port = free_loopback_port();
  ASSERT_GT(port, 0);
  // Both pairs are valid. If the first one applied, the system would choose the port and the
  // origin below would not match.
  DemoServer server(Env{}, {"--desktop", "--port", "0", "--port", std::to_string(port)});
  ASSERT_TRUE(server.read_ready());
  EXPECT_EQ(server.ready["origin"], "http://127.0.0.1:" + std::to_string(port));
}

// A socket listening on 127.0.0.1:`port` (0: any) with the socket option `option` set (0: none).
int listener_with(int option, int port = 0) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  if (option != 0) setsockopt(fd, SOL_SOCKET, option, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int port_of(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// True when the kernel holds a connection of local port `port` in TIME-WAIT (/proc/net/tcp).
bool in_time_wait(int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (state == "06" && std::stoi(local.substr(local.find(':') + 1), nullptr, 16) == port) return true;
  }
  return false;
}

// Whatever already listens on the port, with whatever options, the server neither shares it nor
// listens elsewhere: it says the port is in use, in the words the desktop program recognises.
TEST(DemoServerProtocol, PortInUseEndsWithAddressInUseText) {
  for (const int option : {0, SO_REUSEADDR, SO_REUSEPORT}) {
    SCOPED_TRACE(option == 0 ? "a plain listener" : option == SO_REUSEADDR ? "a listener with SO_REUSEADDR"
                                                                           : "a listener with SO_REUSEPORT");
    const int fd = listener_with(option);
    ASSERT_GE(fd, 0);
    const int port = port_of(fd);
    DemoServer server(Env{}, {"--desktop", "--port", std::to_string(port)});
    EXPECT_EQ(server.child->read_line(), std::nullopt);  // no announcement, output ends
    auto status = server.child->wait();
    close(fd);
    ASSERT_TRUE(status && WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    EXPECT_EQ(server.child->read_stderr(),
              "Error: listen EADDRINUSE: address already in use 127.0.0.1:" + std::to_string(port) + "\n");
  }
}

// Connections that an earlier server on the port closed first linger in TIME-WAIT for a minute;
// the port is free all the same, and the server takes it at once.
TEST(DemoServerProtocol, APortWithConnectionsInTimeWaitIsTakenAgain) {
  // An earlier server, bound as servers are (with SO_REUSEADDR), answers one connection and
  // closes it first.
  const int earlier = listener_with(SO_REUSEADDR);
  ASSERT_GE(earlier, 0);
  const int port = port_of(earlier);
  const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const int accepted = accept4(earlier, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(accepted, 0);
  close(accepted);
  char byte;
  EXPECT_EQ(read(client, &byte, 1), 0);  // the server's end arrived
  close(client);
  close(earlier);
  ASSERT_TRUE(in_time_wait(port)) << "no connection of port " << port << " in TIME-WAIT";

  DemoServer server(Env{}, {"--desktop", "--port", std::to_string(port)});
  ASSERT_TRUE(server.read_ready()) << server.child->read_stderr(100ms);
  EXPECT_EQ(server.ready["origin"], "http://127.0.0.1:" + std::to_string(port));
  auto page = server.client().Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
}

TEST(DemoServerProtocol, CopiesEarlierDataFolderWithCopyingLinesBeforeReady) {
  TempDir earlier;
  write_file(earlier / "projects" / "one.qorv", "one");
  write_file(earlier / "settings.json", "{}");
  DemoServer server(Env{{"QORV_MIGRATE_FROM", earlier.path().string()}});
  // Counts the copying lines. The loop stops at the first other line, or at the end of the output,
  // and leaves it in line for the checks that follow.
  int copying = 0;
  std::optional<std::string> line;
  while ((line = server.child->read_line()) && *line == R"({"quorvane":"copying"})") ++copying;
  ASSERT_TRUE(line);
  EXPECT_EQ(nlohmann::json::parse(*line)["quorvane"], "ready");
  // The earlier folder holds two files, one of them in a subfolder, and two copying lines are
  // expected for it.
  EXPECT_EQ(copying, 2);
  // The copy is complete before the ready line appears, so the files can be read without waiting.
  EXPECT_EQ(read_file(server.home / "projects" / "one.qorv"), "one");
  EXPECT_TRUE(std::filesystem::exists(server.home / "settings.json"));
}

TEST(DemoServerProtocol, ReportsItsEnvironmentToThePage) {
  // Only the notice is given here; the data folder and the source "flag" come from the values
  // DemoServer puts in front.
  DemoServer server(Env{{"QORV_DATA_NOTICE", "Using the home folder."}});
  ASSERT_TRUE(server.read_ready());
  auto answer = server.client().Get("/api/desktop-info");
  ASSERT_TRUE(answer);
  auto info = nlohmann::json::parse(answer->body);
  EXPECT_EQ(info["dataFolder"], server.home.string());
  EXPECT_EQ(info["dataSource"], "flag");
  EXPECT_EQ(info["dataNotice"], "Using the home folder.");
  EXPECT_EQ(info["desktop"], true);
}

// Command mode: informational arguments print and exit 0; otherwise the server runs in the
// foreground until a signal.
TEST(DemoServerCommandMode, InformationalArgumentsPrintAndExitZero) {
  // Each expected text is a fragment of the output. The command name in the usage line matches the
  // QORV_COMMAND value passed below.
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {{"--help"}, "Usage: quorvane "},
      {{"-h"}, "--recover"},
      {{"--version"}, "Quorvane server"},
      {{"-v"}, "Quorvane server"},
      {{"--recover"}, "Recovery"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    TestChild child(QORV_DEMO_SERVER_PATH, c.args, {{"QORV_HOME", (dir / "home").string()}, {"QORV_COMMAND", "quorvane"}});
    // The output is read to its end before waiting, since a child blocked on a full pipe would
    // never exit.
    auto out = child.read_rest();
    auto status = child.wait();
    ASSERT_TRUE(status) << c.args[0];
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << c.args[0];
    EXPECT_NE(out.find(c.expected), std::string::npos) << c.args[0] << ": " << out;
  }
}

TEST(DemoServerCommandMode, ForegroundServerStopsOnSigtermAndIgnoresEndOfInput) {
  TempDir dir;
  TestChild child(QORV_DEMO_SERVER_PATH, {"--port", "0"}, {{"QORV_HOME", (dir / "home").string()}});
  auto line = child.read_line();
  ASSERT_TRUE(line);
  // Without --desktop the first line is plain text for a person, not a JSON announcement.
  EXPECT_NE(line->find("listening on http://127.0.0.1:"), std::string::npos) << *line;
  child.close_stdin();
  // No status after 300 ms means that the child is still running, the opposite of desktop mode,
  // where the end of input stops it.
  EXPECT_EQ(child.wait(300ms), std::nullopt) << "command mode must not stop at the end of input";
  child.kill(SIGTERM);
  auto status = child.wait();
  // A normal exit shows that the server handles SIGTERM itself; with the default action it would
  // have ended by the signal.
  ASSERT_TRUE(status && WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}

}  // namespace
}  // namespace qorv::test
