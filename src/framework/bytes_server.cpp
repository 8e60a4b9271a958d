#include "framework/bytes_server.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <httplib.h>
#include <sodium.h>

#include <fmt/format.h>

namespace qorv::framework {

namespace {

constexpr auto answer_lifetime = std::chrono::seconds(60);
constexpr auto stop_check = std::chrono::milliseconds(100);
constexpr const char* loopback_host = "127.0.0.1";
constexpr const char* bytes_type = "application/octet-stream";
// The status of an answer that failed; its body is the failure's text.
constexpr int failed_status = 422;

std::string random_token() {
  unsigned char raw[16];
  randombytes_buf(raw, sizeof raw);
  std::string token;
  for (unsigned char byte : raw) token += fmt::format("{:02x}", byte);
  return token;
}

}  // namespace

struct BytesServer::Answer {
  enum class Phase { producing, room_complete, whole, failed };

  std::string origin;
  std::chrono::steady_clock::time_point created;
  std::mutex mutex;  // guards everything below
  std::condition_variable changed;
  Phase phase = Phase::producing;
  std::unique_ptr<std::uint8_t[]> room;  // never freed while the answer lives: replies send from it
  std::size_t size = 0;
  std::size_t ready = 0;
  std::shared_ptr<const std::vector<std::uint8_t>> whole;
  std::string error;
  bool in_flight = false;
};

struct BytesServer::State {
  std::mutex mutex;  // guards the fields below up to `start_error`
  std::map<std::string, std::shared_ptr<Answer>> answers;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;
  std::string start_error;  // set when listening failed; later answers fail the same way
  std::shared_ptr<std::atomic<bool>> loop_ended = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> stopping{false};

  std::shared_ptr<Answer> find(const std::string& token) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex);
    std::erase_if(answers, [&](const auto& entry) { return now - entry.second->created > answer_lifetime; });
    auto it = answers.find(token);
    return it == answers.end() ? nullptr : it->second;
  }

  void forget(const std::string& token, const std::shared_ptr<Answer>& answer) {
    std::lock_guard lock(mutex);
    if (auto it = answers.find(token); it != answers.end() && it->second == answer) answers.erase(it);
  }

  // A reply ended: a whole one uses the address up; a broken one leaves it for the page's retry.
  void sent(const std::string& token, const std::shared_ptr<Answer>& answer, bool success) {
    {
      std::lock_guard lock(answer->mutex);
      answer->in_flight = false;
    }
    if (success) forget(token, answer);
  }

  void serve(const httplib::Request& request, httplib::Response& response) {
    response.set_header("Cache-Control", "no-store");
    const std::string token = request.matches[1];
    const std::string origin = request.get_header_value("Origin");
    std::shared_ptr<Answer> answer = find(token);
    if (!answer) {
      response.status = 404;
      return;
    }
    std::unique_lock lock(answer->mutex);
    // A page of another origin (or a request without one) gets nothing, and the answer stays for
    // the page it belongs to.
    if (origin != answer->origin) {
      response.status = 403;
      return;
    }
    if (answer->in_flight) {
      response.status = 409;
      return;
    }
    // Nothing of an empty answer can go out before it is complete.
    while (answer->phase == Answer::Phase::producing && answer->size == 0 && !stopping)
      answer->changed.wait_for(lock, stop_check);
    if (stopping) {
      response.status = 503;
      return;
    }
    response.set_header("Access-Control-Allow-Origin", origin);
    response.set_header("Vary", "Origin");
    // A reply sent in one piece uses the address up at once.
    auto used_up = [&] {
      lock.unlock();
      forget(token, answer);
    };
    auto send_nothing = [&] {
      response.set_content("", 0, bytes_type);  // httplib has no provider for 0 bytes
      used_up();
    };
    switch (answer->phase) {
      case Answer::Phase::failed:
        response.status = failed_status;
        response.set_content(answer->error, "text/plain; charset=utf-8");
        return used_up();
      case Answer::Phase::whole: {
        auto whole = answer->whole;
        if (whole->empty()) return send_nothing();
        answer->in_flight = true;
        response.set_content_provider(
            whole->size(), bytes_type,
            [whole](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
              return sink.write(reinterpret_cast<const char*>(whole->data()) + offset, length);
            },
            [this, token, answer](bool success) { sent(token, answer, success); });
        return;
      }
      case Answer::Phase::producing:
      case Answer::Phase::room_complete:
        if (answer->size == 0) return send_nothing();
        answer->in_flight = true;
        response.set_content_provider(
            answer->size, bytes_type,
            [this, answer](std::size_t offset, std::size_t, httplib::DataSink& sink) {
              std::size_t available = 0;
              {
                std::unique_lock wait(answer->mutex);
                for (;;) {
                  // Another answer, or none: this reply is broken off and the page asks again.
                  if (answer->phase == Answer::Phase::whole || answer->phase == Answer::Phase::failed) return false;
                  // The last byte waits for the producer's word that nothing follows.
                  available = answer->phase == Answer::Phase::room_complete ? answer->size
                                                                           : std::min(answer->ready, answer->size - 1);
                  if (available > offset) break;
                  if (stopping) return false;
                  answer->changed.wait_for(wait, stop_check);
                }
              }
              return sink.write(reinterpret_cast<const char*>(answer->room.get()) + offset, available - offset);
            },
            [this, token, answer](bool success) { sent(token, answer, success); });
        return;
    }
  }

  // Starts the server once; under `mutex`.
  bool ensure_listening() {
    if (server) return true;
    if (!start_error.empty()) return false;
    auto made = std::make_unique<httplib::Server>();
    made->new_task_queue = [] { return new httplib::ThreadPool(4); };
    made->Get(R"(/([0-9a-f]{32}))", [this](const httplib::Request& request, httplib::Response& response) {
      serve(request, response);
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

  // Keeps `answer` under a new address; under no lock.
  std::expected<std::string, std::string> keep(std::shared_ptr<Answer> answer) {
    const std::string token = random_token();
    std::lock_guard lock(mutex);
    if (!ensure_listening()) return std::unexpected(start_error);
    answers[token] = std::move(answer);
    return fmt::format("http://{}:{}/{}", loopback_host, port, token);
  }
};

BytesServer::BytesServer() : state_(std::make_shared<State>()) {}

BytesServer::~BytesServer() {
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> ended;
  {
    std::lock_guard lock(state_->mutex);
    server = std::move(state_->server);
    thread = std::move(state_->thread);
    ended = state_->loop_ended;
  }
  state_->stopping = true;  // replies waiting for a producer give up
  if (server) {
    // stop() only ends a loop that has started; the thread starts it right after the bind.
    while (!server->is_running() && !*ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server->stop();
  }
  if (thread.joinable()) thread.join();
}

std::expected<std::string, std::string> BytesServer::offer(std::vector<std::uint8_t> bytes, const std::string& origin) {
  auto answer = std::make_shared<Answer>();
  answer->origin = origin;
  answer->created = std::chrono::steady_clock::now();
  answer->phase = Answer::Phase::whole;
  answer->whole = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  return state_->keep(std::move(answer));
}

std::expected<BytesServer::Stream, std::string> BytesServer::open_stream(std::size_t size, const std::string& origin) {
  auto answer = std::make_shared<Answer>();
  answer->origin = origin;
  answer->created = std::chrono::steady_clock::now();
  // Not zeroed first: the producer writes every byte before it is sent.
  answer->room.reset(new std::uint8_t[size]);
  answer->size = size;
  const std::span<std::uint8_t> room(answer->room.get(), size);
  std::expected<std::string, std::string> address = state_->keep(answer);
  if (!address) return std::unexpected(address.error());
  return Stream{std::move(*address), std::move(answer), room};
}

void BytesServer::filled(Answer& answer, std::size_t count) {
  std::lock_guard lock(answer.mutex);
  if (answer.phase != Answer::Phase::producing) return;
  answer.ready = std::max(answer.ready, std::min(count, answer.size));
  answer.changed.notify_all();
}

void BytesServer::finish(Answer& answer) {
  std::lock_guard lock(answer.mutex);
  if (answer.phase != Answer::Phase::producing) return;
  answer.phase = Answer::Phase::room_complete;
  answer.ready = answer.size;
  answer.changed.notify_all();
}

void BytesServer::finish_with(Answer& answer, std::vector<std::uint8_t> bytes) {
  std::lock_guard lock(answer.mutex);
  if (answer.phase != Answer::Phase::producing) return;
  answer.phase = Answer::Phase::whole;
  answer.whole = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  answer.changed.notify_all();
}

void BytesServer::fail(Answer& answer, std::string error) {
  std::lock_guard lock(answer.mutex);
  if (answer.phase != Answer::Phase::producing) return;
  answer.phase = Answer::Phase::failed;
  answer.error = std::move(error);
  answer.changed.notify_all();
}

}  // namespace qorv::framework
