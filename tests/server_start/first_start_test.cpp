/*
 * Runs start_server from the unpacking of the copy to a running demo server. The helper starts the
 * unpack thread, sends it a cache folder over a channel and fills in a ServerStart, which
 * start_server consumes. On success the test owns the handle and ends the server with stop_server.
 * The tests read a common desktop log, so they compare counts from before and after a start.
 */
#include <gtest/gtest.h>

#include "demo_server_fixture.h"
#include "server/server_copy.h"
#include "server/server_output.h"
#include "test_log.h"

namespace qorv {
namespace {

// A ServerStart whose unpack thread writes the copy into a copy folder of the fixture.
ServerStart first_start(DemoServer& demo) {
  // The thread starts without knowing its folder and receives it over this channel afterwards. The
  // fixture keeps the receiving end of the other channel.
  auto [folder_sender, folder_receiver] = CopyFolderChannel::make();
  ServerStart start;
  start.unpack_thread = start_unpack_thread(std::move(folder_receiver), embedded_server());
  folder_sender.send(demo.dir / "cache" / "server");
  auto [ended_sender, ended_receiver] = ServerEndedChannel::make();
  demo.ended = ended_receiver;
  start.ended = std::move(ended_sender);
  start.arguments = demo.arguments;
  start.data = demo.data;
  start.environment = demo.environment;
  return start;
}

// Counts over the whole log, including lines from earlier starts, so only the difference between
// two calls says anything about one start.
std::size_t busy_lines() {
  std::string log = test::desktop_log_text();
  std::size_t count = 0;
  for (auto at = log.find("Port 4820 is busy. Using an available local port.\n"); at != std::string::npos;
       at = log.find("Port 4820 is busy", at + 1))
    ++count;
  return count;
}

// The fixture passes a free port explicitly, so the arguments must come back unchanged. The copy
// counts as cached because it was unpacked into the cache folder.
TEST(StartServer, StartsFromTheUnpackedCopyWithTheGivenArguments) {
  DemoServer demo;
  auto started = start_server(first_start(demo));
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->arguments, demo.arguments);
  EXPECT_EQ(started->environment, demo.environment);
  EXPECT_EQ(started->announcement.origin, "http://127.0.0.1:" + std::to_string(demo.port));
  EXPECT_TRUE(started->handle.copy.cached);
  EXPECT_EQ(started->handle.copy.path.parent_path(), demo.dir / "cache" / "server");
  EXPECT_TRUE(stop_server(std::move(started->handle)));
}

// The only test that touches the default port: it keeps it busy while the server starts.
TEST(StartServer, BusyDefaultPortAddsPortZeroUnlessPortOrHostIsGiven) {
  BusyPort busy(default_server_port);
  (void)busy;  // held by us or by someone else: busy either way
  {
    DemoServer demo;
    // Replaces the fixture's own --port, so that the busy default port comes into play.
    demo.arguments = {"--user-flag"};
    std::size_t before = busy_lines();
    auto started = start_server(first_start(demo));
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(busy_lines(), before + 1);
    // Port 0 lets the system choose a free port. The addition goes after the user's arguments, and
    // the origin must then show another port than 4820.
    EXPECT_EQ(started->arguments, (std::vector<std::string>{"--user-flag", "--port", "0"}));
    EXPECT_NE(started->announcement.origin, "http://127.0.0.1:4820");
    EXPECT_TRUE(stop_server(std::move(started->handle)));
  }
  for (auto arguments : {std::vector<std::string>{"--port", ""}, std::vector<std::string>{"--host", "127.0.0.1", "--port", ""}}) {
    DemoServer demo;
    // The port is known only once this round's DemoServer exists, so the empty last argument is
    // filled in here.
    arguments.back() = std::to_string(demo.port);
    demo.arguments = arguments;
    std::size_t before = busy_lines();
    auto started = start_server(first_start(demo));
    ASSERT_TRUE(started) << started.error();
    // The default port is still busy, but a port was given, so nothing is logged or added.
    EXPECT_EQ(busy_lines(), before);
    EXPECT_EQ(started->arguments, arguments);
    EXPECT_TRUE(stop_server(std::move(started->handle)));
  }
}

TEST(StartServer, CopyAndDataFolderFailures) {
  {
    DemoServer demo;
    ServerStart start = first_start(demo);
    start.data = demo.dir / "missing";
    auto started = start_server(std::move(start));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "Cannot open " + (demo.dir / "missing").string() + ": No such file or directory (os error 2)");
  }
  {
    DemoServer demo;
    auto [folder_sender, folder_receiver] = CopyFolderChannel::make();
    // This start already has a thread with a folder. That thread is joined first and then replaced
    // by one that will never receive a folder.
    ServerStart start = first_start(demo);
    (void)join_unpack_thread(start.unpack_thread);
    start.unpack_thread = start_unpack_thread(std::move(folder_receiver), embedded_server());
    // Dropping the sender without sending anything disconnects the channel, which tells the
    // waiting thread that no folder will come.
    folder_sender.reset();
    auto started = start_server(std::move(start));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "Quorvane has no data folder to unpack its server into.");
  }
}

}  // namespace
}  // namespace qorv
