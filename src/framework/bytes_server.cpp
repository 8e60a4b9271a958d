#include "framework/bytes_server.h"

#include <mutex>

#include <fmt/format.h>

#include "framework/byte_answers.h"
#include "framework/bytes_loop.h"

namespace qorv::framework {

struct BytesServer::State {
  explicit State(std::chrono::milliseconds lifetime) : book(std::make_shared<AnswerBook>(lifetime)) {}

  std::shared_ptr<AnswerBook> book;
  std::mutex mutex;  // guards `loop`
  std::shared_ptr<BytesLoop> loop;

  // Keeps `answer` under a new address, listening first if need be. A failure to listen (no
  // descriptor left, say) fails this answer only: the next one tries again.
  std::expected<std::string, std::string> keep(const std::shared_ptr<Answer>& answer) {
    std::shared_ptr<BytesLoop> serving;
    {
      std::lock_guard lock(mutex);
      if (!loop) {
        auto started = BytesLoop::start(book);
        if (!started) return std::unexpected(std::move(started.error()));
        loop = std::move(*started);
      }
      serving = loop;
    }
    answer->changed = [weak = std::weak_ptr<BytesLoop>(serving)] {
      if (auto loop = weak.lock()) loop->wake();
    };
    const std::string token = book->keep(answer);
    serving->wake();  // its next expiry may be this one's
    return fmt::format("http://127.0.0.1:{}/{}", serving->port(), token);
  }
};

BytesServer::BytesServer(std::chrono::milliseconds answer_lifetime)
    : state_(std::make_shared<State>(answer_lifetime)) {}

BytesServer::~BytesServer() {
  std::shared_ptr<BytesLoop> loop;
  {
    std::lock_guard lock(state_->mutex);
    loop = std::move(state_->loop);
  }
  loop.reset();  // stops it here, unless a producer wakes it this moment: then it stops there
}

std::expected<std::string, std::string> BytesServer::offer(std::vector<std::uint8_t> bytes, const std::string& origin) {
  auto answer = std::make_shared<Answer>();
  answer->origin = origin;
  answer->phase = Answer::Phase::whole;
  answer->whole = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  return state_->keep(answer);
}

std::expected<BytesServer::Stream, std::string> BytesServer::open_stream(std::size_t size, const std::string& origin) {
  auto answer = std::make_shared<Answer>();
  answer->origin = origin;
  // Not zeroed first: the producer writes every byte before it is sent.
  answer->room.reset(new std::uint8_t[size]);
  answer->size = size;
  const std::span<std::uint8_t> room(answer->room.get(), size);
  std::expected<std::string, std::string> address = state_->keep(answer);
  if (!address) return std::unexpected(address.error());
  return Stream{std::move(*address), std::move(answer), room};
}

namespace {

// Moves `answer` on under its lock with `change` (when it is still produced), then tells the
// server.
template <typename Change>
void move_on(BytesServer::Answer& answer, Change change) {
  {
    std::lock_guard lock(answer.mutex);
    if (answer.phase != BytesServer::Answer::Phase::producing) return;
    change();
  }
  if (answer.changed) answer.changed();
}

}  // namespace

void BytesServer::filled(Answer& answer, std::size_t count) {
  move_on(answer, [&] { answer.ready = std::max(answer.ready, std::min(count, answer.size)); });
}

void BytesServer::finish(Answer& answer) {
  move_on(answer, [&] {
    answer.phase = Answer::Phase::room_complete;
    answer.ready = answer.size;
  });
}

void BytesServer::finish_with(Answer& answer, std::vector<std::uint8_t> bytes) {
  move_on(answer, [&] {
    answer.phase = Answer::Phase::whole;
    answer.whole = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  });
}

void BytesServer::fail(Answer& answer, std::string error) {
  move_on(answer, [&] {
    answer.phase = Answer::Phase::failed;
    answer.error = std::move(error);
  });
}

}  // namespace qorv::framework
