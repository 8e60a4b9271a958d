#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <httplib.h>

#include "e2e/program_run.h"
#include "listening_socket.h"

namespace qorv::test {
namespace {

using namespace std::chrono_literals;

// A listener on another loopback port that takes the frame's report.
class ReportServer {
 public:
  ReportServer() {
    server_.Post("/report", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard guard(lock_);
      report_ = req.body;
      res.set_header("Access-Control-Allow-Origin", "*");
      res.status = 204;
    });
    port_ = listening::bind_http_server(server_, "127.0.0.1", 0).value_or(-1);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~ReportServer() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  std::optional<std::string> report() {
    std::lock_guard guard(lock_);
    return report_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex lock_;
  std::optional<std::string> report_;
};

// The page of a sandboxed frame inside the server's page (an origin of its own). It looks for
// the bridge in its own window and in the top page, forges a bridge call that would close the
// window, and reports what it saw.
std::string frame_page(int report_port) {
  return R"(<!DOCTYPE html><html><body><script>
const handlers = window.webkit && window.webkit.messageHandlers;
let top_bridge;
try { top_bridge = typeof window.top.__QORV__; } catch (e) { top_bridge = "blocked"; }
const seen = { origin: String(window.origin), bridge: typeof window.__QORV__, handler: typeof (handlers && handlers.qorv), top_bridge };
const forged = { __qorv_bridge__: { kind: "call", text: JSON.stringify({ id: 1, cmd: "window:close", args: {} }) } };
window.top.postMessage(forged, "*");
setTimeout(() => fetch("http://127.0.0.1:)" + std::to_string(report_port) +
         R"(/report", { method: "POST", body: JSON.stringify(seen) }), 300);
</script></body></html>)";
}

TEST(CrossOriginFrame, ReachesNoBridgeAndItsForgedCallsAreRefused) {
  ReportServer reports;
  TempDir dir;
  ProgramRun run(dir, {.environment = {{"DEMO_SERVER_FRAME", frame_page(reports.port())}}});
  ASSERT_TRUE(run.wait_for_log("startup navigated", 90s)) << run.log();
  ASSERT_TRUE(eventually(30s, [&] { return reports.report().has_value(); })) << "the frame never reported";

  const auto seen = nlohmann::json::parse(*reports.report());
  EXPECT_EQ(seen.at("origin"), "null");  // the frame really is of another origin than the page
  EXPECT_EQ(seen.at("bridge"), "undefined");
  EXPECT_EQ(seen.at("handler"), "undefined");
  EXPECT_EQ(seen.at("top_bridge"), "blocked");
  // The forged "close" did not reach the window: the program runs until the user closes it.
  EXPECT_FALSE(run.wait_exit(2s).has_value());
  EXPECT_EQ(run.close_window_and_wait(), "exit code: 0");
  EXPECT_TRUE(run.dialogs().empty());
}

}  // namespace
}  // namespace qorv::test
