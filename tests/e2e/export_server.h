#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "listening_socket.h"

namespace qorv::test {

// The server's export endpoints on a loopback port: POST /api/exports and /api/exports/save
// answer with whatever the test set last, and every body posted is kept.
class ExportServer {
 public:
  ExportServer() {
    server_.Post(R"(/api/exports(/save)?)", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      bodies_.push_back(request.body);
      token_headers_ += request.has_header("x-qorv-save-token") ? 1 : 0;
      response.status = status_;
      response.set_content(answer_, "application/json");
    });
    port_ = listening::bind_http_server(server_, "127.0.0.1", 0).value_or(-1);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~ExportServer() {
    server_.stop();
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void answer(int status, const nlohmann::json& body) { answer_text(status, body.dump()); }
  // The answer's body exactly as given.
  void answer_text(int status, std::string body) {
    std::lock_guard lock(mutex_);
    status_ = status;
    answer_ = std::move(body);
  }
  std::vector<std::string> bodies() {
    std::lock_guard lock(mutex_);
    return bodies_;
  }
  int token_headers() {
    std::lock_guard lock(mutex_);
    return token_headers_;
  }

 private:
  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  int status_ = 200;
  std::string answer_ = "{}";
  std::vector<std::string> bodies_;
  int token_headers_ = 0;
};

}  // namespace qorv::test
