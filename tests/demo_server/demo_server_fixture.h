#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/temp_dir.h"
#include "support/test_child.h"

namespace qorv::test {

using Env = std::vector<std::pair<std::string, std::string>>;

// One demo server in desktop mode with its own data folder; `ready` holds its parsed ready line.
struct DemoServer {
  TempDir dir;
  std::filesystem::path home = dir / "home";
  std::unique_ptr<TestChild> child;
  nlohmann::json ready;

  explicit DemoServer(Env env = {},
                      std::vector<std::string> args = {"--desktop", "--port", "0"}) {
    env.insert(env.begin(), {{"QORV_HOME", home.string()}, {"QORV_DATA_SOURCE", "flag"}, {"HOME", dir.path().string()}});
    child = std::make_unique<TestChild>(QORV_DEMO_SERVER_PATH, args, env);
  }
  // Reads the first line and parses it; false when it is no JSON.
  bool read_ready() {
    auto line = child->read_line();
    if (!line) return false;
    ready = nlohmann::json::parse(*line, nullptr, false);
    return !ready.is_discarded();
  }
  httplib::Client client() const { return httplib::Client(ready.at("origin").get<std::string>()); }
};

}  // namespace qorv::test
