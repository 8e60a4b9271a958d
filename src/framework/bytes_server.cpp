#include "framework/bytes_server.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <httplib.h>
#include <sodium.h>

#include <fmt/format.h>

namespace qorv::framework {

namespace {

constexpr auto answer_lifetime = std::chrono::seconds(60);
constexpr const char* loopback_host = "127.0.0.1";

std::string random_token() {
  unsigned char raw[16];
  randombytes_buf(raw, sizeof raw);
  std::string token;
  for (unsigned char byte : raw) token += fmt::format("{:02x}", byte);
  return token;
}

using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;

struct Waiting {
  Bytes bytes;
  std::string origin;
  std::chrono::steady_clock::time_point created;
};

}  // namespace

struct BytesServer::State {
  std::mutex mutex;  // guards everything below
  std::map<std::string, Waiting> waiting;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> loop_ended = std::make_shared<std::atomic<bool>>(false);
  int port = 0;
  std::string start_error;  // set when listening failed; later offers fail the same way

  // Takes the answer under `token` when `origin` asked for it; its status otherwise.
  std::expected<Bytes, int> take(const std::string& token, const std::string& origin) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex);
    std::erase_if(waiting, [&](const auto& entry) { return now - entry.second.created > answer_lifetime; });
    auto it = waiting.find(token);
    if (it == waiting.end()) return std::unexpected(404);
    // A page of another origin (or a request without one) gets nothing, and the answer stays
    // for the page it belongs to.
    if (origin != it->second.origin) return std::unexpected(403);
    Bytes bytes = std::move(it->second.bytes);
    waiting.erase(it);
    return bytes;
  }

  // Starts the server once; under `mutex`.
  bool ensure_listening() {
    if (server) return true;
    if (!start_error.empty()) return false;
    auto made = std::make_unique<httplib::Server>();
    made->new_task_queue = [] { return new httplib::ThreadPool(4); };
    made->Get(R"(/([0-9a-f]{32}))", [this](const httplib::Request& request, httplib::Response& response) {
      const std::string origin = request.get_header_value("Origin");
      std::expected<Bytes, int> bytes = take(request.matches[1], origin);
      response.set_header("Cache-Control", "no-store");
      if (!bytes) {
        response.status = bytes.error();
        return;
      }
      response.set_header("Access-Control-Allow-Origin", origin);
      response.set_header("Vary", "Origin");
      const Bytes body = *bytes;
      if (body->empty()) return response.set_content("", 0, "application/octet-stream");  // no provider for 0 bytes
      response.set_content_provider(body->size(), "application/octet-stream",
                                    [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                      return sink.write(reinterpret_cast<const char*>(body->data()) + offset, length);
                                    });
    });
    const int bound = made->bind_to_any_port(loopback_host);
    if (bound < 0) {
      start_error = "no loopback port for the answer could be opened";
      return false;
    }
    port = bound;
    server = std::move(made);
    thread = std::thread([listening = server.get(), ended = loop_ended] {
      listening->listen_after_bind();
      *ended = true;
    });
    return true;
  }
};

BytesServer::BytesServer() : state_(std::make_shared<State>()) {}

BytesServer::~BytesServer() {
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> ended;
  {
    std::lock_guard lock(state_->mutex);
    ended = state_->loop_ended;
    server = std::move(state_->server);
    thread = std::move(state_->thread);
  }
  if (server) {
    // stop() only ends a loop that has started; the thread starts it right after the bind.
    while (!server->is_running() && !*ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server->stop();
  }
  if (thread.joinable()) thread.join();
}

std::expected<std::string, std::string> BytesServer::offer(std::vector<std::uint8_t> bytes, const std::string& origin) {
  const std::string token = random_token();
  std::lock_guard lock(state_->mutex);
  if (!state_->ensure_listening()) return std::unexpected(state_->start_error);
  state_->waiting[token] =
      Waiting{std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)), origin, std::chrono::steady_clock::now()};
  return fmt::format("http://{}:{}/{}", loopback_host, state_->port, token);
}

}  // namespace qorv::framework
