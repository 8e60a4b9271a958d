#include "framework/bytes_loop.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "framework/request_head.h"

namespace qorv::framework {

namespace {

using Clock = std::chrono::steady_clock;
using Answer = BytesServer::Answer;

constexpr const char* loopback_host = "127.0.0.1";
// A page's request is a few hundred bytes and arrives at once; anything else gets this much.
constexpr std::size_t request_head_limit = 8 * 1024;
constexpr auto request_deadline = std::chrono::seconds(5);
// Connections at one time; only those that have sent a whole request are never made to give way.
constexpr std::size_t connection_limit = 64;
// New connections taken per turn of the loop, so that requests that arrived are read in between.
constexpr int accepts_per_turn = 16;
// How long the loop stops taking connections when it cannot (at the open-file limit).
constexpr auto accept_pause = std::chrono::milliseconds(100);
constexpr std::uint64_t listener_key = 0;
constexpr std::size_t token_length = 32;
constexpr int failed_status = 422;  // an answer that failed; its body is the failure's text

std::string_view reason_of(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case failed_status: return "Unprocessable Content";
    default: return "Error";
  }
}

// The head of a reply of `length` bytes; only the answer's own page gets a CORS grant.
std::string reply_head(int status, std::size_t length, std::string_view type = {}, const std::string* origin = nullptr) {
  std::string head = fmt::format("HTTP/1.1 {} {}\r\nCache-Control: no-store\r\n", status, reason_of(status));
  if (origin != nullptr) head += fmt::format("Access-Control-Allow-Origin: {}\r\nVary: Origin\r\n", *origin);
  if (!type.empty()) head += fmt::format("Content-Type: {}\r\n", type);
  if (status == 405) head += "Allow: GET\r\n";
  head += fmt::format("Content-Length: {}\r\nConnection: close\r\n\r\n", length);
  return head;
}

// The token of a target "/<32 lower-case hexadecimal digits>"; none for any other target.
std::optional<std::string> token_of(std::string_view target) {
  if (target.size() != token_length + 1 || target.front() != '/') return std::nullopt;
  const std::string_view token = target.substr(1);
  if (!std::ranges::all_of(token, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
    return std::nullopt;
  return std::string(token);
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct Connection {
  platform::UniqueFd socket;
  Clock::time_point deadline;  // for the whole request
  RequestHeadReader request{request_head_limit};
  bool requested = false;  // the whole request has arrived

  // The reply: `head` first, then `body` (as far as `available`).
  std::string token;
  // The claimed answer, for as long as the connection lives: a reply may send from its room, and
  // a reply broken off puts it back in the book.
  std::shared_ptr<Answer> answer;
  // The bytes `body` points into when the answer is whole, held by the reply itself: the answer's
  // own pointer to them is guarded by its lock, while `body` is sent from without it.
  std::shared_ptr<const std::vector<std::uint8_t>> whole;
  bool planned = false;    // `head` and `body` are set
  bool streaming = false;  // `body` is the answer's room, sent as far as it is filled
  std::string head;
  std::size_t head_sent = 0;
  std::span<const std::uint8_t> body;
  std::size_t available = 0;
  std::size_t body_sent = 0;
  bool watching_writes = false;
};

}  // namespace

struct BytesLoop::Connections {
  BytesLoop& loop;
  std::map<std::uint64_t, Connection> open;  // by key, which grows: oldest first
  std::uint64_t last_key = listener_key;
  std::optional<Clock::time_point> accepting_again;  // while taking connections is paused

  void close(std::map<std::uint64_t, Connection>::iterator it) {
    loop.poller_.forget(it->second.socket.get());
    open.erase(it);
  }

  void close(std::uint64_t key) {
    if (auto it = open.find(key); it != open.end()) close(it);
  }

  // Makes room for one more connection: the oldest one that has not sent its request gives way.
  bool make_room() {
    if (open.size() < connection_limit) return true;
    auto oldest = std::ranges::find_if(open, [](const auto& entry) { return !entry.second.requested; });
    if (oldest == open.end()) return false;
    close(oldest);
    return true;
  }

  void accept_some(Clock::time_point now) {
    for (int taken = 0; taken < accepts_per_turn; ++taken) {
      auto accepted = platform::accept_tcp(loop.listener_.socket.get());
      if (!accepted) {
        loop.poller_.forget(loop.listener_.socket.get());
        accepting_again = now + accept_pause;
        return;
      }
      if (!*accepted) return;
      if (!make_room()) continue;  // closes the new connection
      const std::uint64_t key = ++last_key;
      Connection& connection = open[key];
      connection.socket = std::move(**accepted);
      connection.deadline = now + request_deadline;
      if (!loop.poller_.watch(connection.socket.get(), key, true, false)) {
        open.erase(key);
        continue;
      }
      // A page sends its request with the connection: read it before others can push it out.
      read_request(key, connection);
    }
  }

  void resume_accepting(Clock::time_point now) {
    if (!accepting_again || now < *accepting_again) return;
    if (loop.poller_.watch(loop.listener_.socket.get(), listener_key, true, false)) accepting_again.reset();
  }

  // Reads what arrived of the request; with the whole request, answers it.
  void read_request(std::uint64_t key, Connection& connection) {
    std::uint8_t buffer[request_head_limit];
    for (;;) {
      auto got = platform::receive_some(connection.socket.get(), std::span(buffer, connection.request.room()));
      if (!got || (*got && **got == 0)) return close(key);  // failed, or the peer has gone
      if (!*got) return;                                     // the rest is still to come
      switch (connection.request.take(std::span(buffer, **got))) {
        case RequestHeadReader::Progress::incomplete: continue;
        case RequestHeadReader::Progress::too_large: return close(key);
        case RequestHeadReader::Progress::malformed:
          if (!stop_reading(key, connection)) return;
          plan(connection, reply_head(400, 0));
          return serve(key, connection);
        case RequestHeadReader::Progress::complete:
          if (!stop_reading(key, connection)) return;
          answer_request(connection);
          return serve(key, connection);
      }
    }
  }

  // Whatever else the peer sends is not read: the reply ends the connection. False when the
  // connection has ended.
  bool stop_reading(std::uint64_t key, Connection& connection) {
    connection.requested = true;
    if (loop.poller_.watch(connection.socket.get(), key, false, false)) return true;
    close(key);
    return false;
  }

  static void plan(Connection& connection, std::string head, std::span<const std::uint8_t> body = {}) {
    connection.planned = true;
    connection.head = std::move(head);
    connection.body = body;
    connection.available = body.size();
  }

  // Claims the answer that the request names, if any, and plans what is known of its reply.
  void answer_request(Connection& connection) {
    const RequestHead& request = connection.request.head();
    if (request.method != "GET") return plan(connection, reply_head(405, 0));
    std::optional<std::string> token = token_of(request.target);
    if (!token) return plan(connection, reply_head(404, 0));
    AnswerBook::Claim claim = loop.book_->claim(*token, request.origin.value_or(""));
    switch (claim.outcome) {
      case AnswerBook::Claim::Outcome::missing: return plan(connection, reply_head(404, 0));
      // A page of another origin (or a request without one) gets nothing, and the answer stays
      // for the page it belongs to.
      case AnswerBook::Claim::Outcome::other_origin: return plan(connection, reply_head(403, 0));
      case AnswerBook::Claim::Outcome::claimed: break;
    }
    connection.token = std::move(*token);
    connection.answer = std::move(claim.answer);
    plan_answer(connection);
  }

  // Plans the reply of the claimed answer as far as it is known: an answer still produced goes
  // out as its room is filled, its last byte once it is complete; nothing of an empty one goes
  // out before it is complete. Under the answer's lock, which its producer takes too.
  static void plan_answer(Connection& connection) {
    Answer& answer = *connection.answer;
    std::lock_guard lock(answer.mutex);
    const std::string& origin = answer.origin;
    switch (answer.phase) {
      case Answer::Phase::failed:
        plan(connection, reply_head(failed_status, answer.error.size(), "text/plain; charset=utf-8", &origin) +
                             answer.error);
        break;
      case Answer::Phase::whole:
        connection.whole = answer.whole;
        plan(connection, reply_head(200, answer.whole->size(), "application/octet-stream", &origin),
             *connection.whole);
        break;
      case Answer::Phase::room_complete:
        plan(connection, reply_head(200, answer.size, "application/octet-stream", &origin),
             std::span(answer.room.get(), answer.size));
        return;  // the room lives with the answer, which the connection keeps
      case Answer::Phase::producing:
        if (answer.size == 0) return;  // planned once it is complete
        plan(connection, reply_head(200, answer.size, "application/octet-stream", &origin),
             std::span(answer.room.get(), answer.size));
        connection.streaming = true;
        connection.available = std::min(answer.ready, answer.size - 1);
        return;
    }
  }

  // Follows a streamed answer: how far its room is filled, or that it became another answer. False
  // when the reply in flight has to be broken off.
  static bool follow(Connection& connection) {
    Answer& answer = *connection.answer;
    std::lock_guard lock(answer.mutex);
    switch (answer.phase) {
      case Answer::Phase::producing: connection.available = std::min(answer.ready, answer.size - 1); return true;
      case Answer::Phase::room_complete:
        connection.available = answer.size;
        connection.streaming = false;
        return true;
      case Answer::Phase::whole:
      case Answer::Phase::failed: return false;
    }
    return false;
  }

  // Sends what it can of the reply; ends the connection once the reply is out.
  void serve(std::uint64_t key, Connection& connection) {
    if (connection.answer && !connection.planned) {
      plan_answer(connection);
      if (!connection.planned) return;  // an empty answer still produced
    }
    if (connection.streaming && !follow(connection)) {
      if (connection.head_sent == 0) {
        // Nothing of it went out yet: the other answer goes out in its place.
        connection.planned = connection.streaming = false;
        plan_answer(connection);
      } else {
        // The page asks once more and gets the other answer; nobody can ask a third time.
        loop.book_->rearm(connection.token, std::move(connection.answer));
        platform::reset_on_close(connection.socket.get());
        return close(key);
      }
    }
    for (;;) {
      const auto head = as_bytes(connection.head).subspan(connection.head_sent);
      const auto body = connection.body.subspan(connection.body_sent, connection.available - connection.body_sent);
      if (head.empty() && body.empty()) break;
      auto sent = platform::send_some(connection.socket.get(), head, body);
      if (!sent) return close(key);  // the reader went away: its answer is used up all the same
      if (!*sent) return watch_writes(key, connection, true);
      const std::size_t of_head = std::min(**sent, head.size());
      connection.head_sent += of_head;
      connection.body_sent += **sent - of_head;
    }
    if (!connection.streaming) return close(key);  // the whole reply is out
    watch_writes(key, connection, false);          // until more of the room is filled
  }

  void watch_writes(std::uint64_t key, Connection& connection, bool writes) {
    if (connection.watching_writes == writes) return;
    connection.watching_writes = writes;
    if (!loop.poller_.watch(connection.socket.get(), key, false, writes)) close(key);
  }

  // Ends the connections whose request did not arrive whole in time; when the next one's time is up.
  std::optional<Clock::time_point> end_late_requests(Clock::time_point now) {
    std::optional<Clock::time_point> next;
    for (auto it = open.begin(); it != open.end();) {
      if (it->second.requested) {
        ++it;
      } else if (it->second.deadline <= now) {
        loop.poller_.forget(it->second.socket.get());
        it = open.erase(it);
      } else {
        next = next ? std::min(*next, it->second.deadline) : it->second.deadline;
        ++it;
      }
    }
    return next;
  }

  // Sends what it can on every reply: an answer may have moved on, or a socket have room again.
  void serve_replies() {
    for (auto it = open.begin(); it != open.end();) {
      auto current = it++;  // serving may end the connection
      if (current->second.requested) serve(current->first, current->second);
    }
  }
};

BytesLoop::BytesLoop(std::shared_ptr<AnswerBook> book, platform::ListeningSocket listener,
                     platform::ReadinessPoller poller)
    : book_(std::move(book)), listener_(std::move(listener)), poller_(std::move(poller)) {}

std::expected<std::shared_ptr<BytesLoop>, std::string> BytesLoop::start(std::shared_ptr<AnswerBook> book) {
  auto failed = [](const platform::SysError& error) {
    return std::unexpected(fmt::format("no loopback port for the answer could be opened: {}", error.text()));
  };
  auto listener = platform::listen_tcp(loopback_host, 0);
  if (!listener) return failed(listener.error());
  auto poller = platform::ReadinessPoller::make();
  if (!poller) return failed(poller.error());
  if (auto watched = poller->watch(listener->socket.get(), listener_key, true, false); !watched)
    return failed(watched.error());
  std::shared_ptr<BytesLoop> loop(new BytesLoop(std::move(book), std::move(*listener), std::move(*poller)));
  loop->thread_ = std::thread([raw = loop.get()] { raw->run(); });
  return loop;
}

BytesLoop::~BytesLoop() {
  stopping_ = true;
  poller_.wake();
  if (thread_.joinable()) thread_.join();
}

void BytesLoop::run() {
  Connections connections{*this};
  std::vector<platform::ReadinessPoller::Ready> ready;
  while (!stopping_) {
    const Clock::time_point now = Clock::now();
    connections.resume_accepting(now);
    std::optional<Clock::time_point> next = connections.end_late_requests(now);
    if (auto expiry = book_->expire(now); expiry && (!next || *expiry < *next)) next = expiry;
    if (connections.accepting_again && (!next || *connections.accepting_again < *next)) next = connections.accepting_again;
    std::optional<std::chrono::milliseconds> timeout;
    if (next) timeout = std::chrono::ceil<std::chrono::milliseconds>(*next - now);
    if (!poller_.wait(timeout, ready)) {
      std::this_thread::sleep_for(accept_pause);  // not expected; no busy loop all the same
      continue;
    }
    bool listener_ready = false;
    for (const auto& event : ready) {
      if (event.key == listener_key) {
        listener_ready = true;
        continue;
      }
      auto it = connections.open.find(event.key);
      if (it == connections.open.end()) continue;
      Connection& connection = it->second;
      if (!connection.requested) connections.read_request(event.key, connection);
      else if (event.failed) connections.close(it);
    }
    // Requests that arrived were read first; then the loop takes new connections.
    if (listener_ready) connections.accept_some(Clock::now());
    connections.serve_replies();
  }
}

}  // namespace qorv::framework
