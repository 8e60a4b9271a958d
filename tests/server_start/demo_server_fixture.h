#pragma once

#include <unistd.h>

#include <string>
#include <vector>

#include "listening_socket.h"
#include "server/server_start.h"
#include "support/temp_dir.h"
#include "support/test_child.h"

namespace qorv {

// A loopback listener that keeps a port busy for as long as it lives.
class BusyPort {
 public:
  explicit BusyPort(int port) : fd_(listening::listen_tcp("127.0.0.1", port, 8).value_or(-1)) {}
  ~BusyPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  // False when someone else holds the port already (then it is busy all the same).
  bool ours() const { return fd_ >= 0; }

 private:
  int fd_;
};

// A data folder, a free port and the demo server as the copy.
struct DemoServer {
  test::TempDir dir;
  std::filesystem::path data = dir / "data";
  int port = test::free_loopback_port();
  ServerCopy copy{QORV_DEMO_SERVER_PATH, false};
  std::vector<std::string> arguments{"--port", std::to_string(port)};
  platform::Environment environment{{"QORV_HOME", data.string()}, {"QORV_DATA_SOURCE", "flag"}};
  ServerEndedChannel::Receiver ended;

  DemoServer() { std::filesystem::create_directories(data); }

  std::filesystem::path canonical_data() const { return std::filesystem::canonical(data); }

  std::expected<LaunchedServer, std::string> launch(const platform::Environment& switches = {}) {
    platform::Environment env = environment;
    env.insert(env.end(), switches.begin(), switches.end());
    auto [ended_sender, ended_receiver] = ServerEndedChannel::make();
    ended = ended_receiver;
    return launch_server(copy, arguments, env, canonical_data(), std::move(ended_sender));
  }
};

}  // namespace qorv
