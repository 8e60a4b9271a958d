#pragma once

// The raw byte answers that wait for their page, and the book that hands each out once.
// Framework-internal.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/bytes_server.h"

namespace qorv::framework {

struct BytesServer::Answer {
  enum class Phase { producing, room_complete, whole, failed };

  // Set before the answer is kept, then never changed.
  std::string origin;
  std::function<void()> changed;  // tells the server that the answer moved on; any thread

  std::mutex mutex;  // guards everything below
  Phase phase = Phase::producing;
  std::unique_ptr<std::uint8_t[]> room;  // never freed while the answer lives: replies send from it
  std::size_t size = 0;
  std::size_t ready = 0;
  std::shared_ptr<const std::vector<std::uint8_t>> whole;
  std::string error;
};

// The answers that wait under their random addresses, until the first request of their page
// claims one or its lifetime has passed. Any thread.
class AnswerBook {
 public:
  using Answer = BytesServer::Answer;
  using Clock = std::chrono::steady_clock;

  explicit AnswerBook(Clock::duration lifetime) : lifetime_(lifetime) {}

  // Keeps `answer` for one lifetime from now; its new token (32 hexadecimal digits).
  std::string keep(std::shared_ptr<Answer> answer);

  // The answer under `token`, taken out of the book when `origin` is its page's: nobody can
  // claim it again. A request of another origin leaves it in place.
  struct Claim {
    enum class Outcome { missing, other_origin, claimed } outcome = Outcome::missing;
    std::shared_ptr<Answer> answer;
  };
  Claim claim(const std::string& token, std::string_view origin);

  // Puts a claimed answer back for one more request of its page, for one lifetime from now: its
  // reply was broken off by the server because the answer changed on the way, which may be long
  // after it was kept (a slow read that failed at last).
  void rearm(const std::string& token, std::shared_ptr<Answer> answer);

  // Frees the answers that have expired by `now`; when the next one expires (none: no answer).
  std::optional<Clock::time_point> expire(Clock::time_point now);

 private:
  struct Kept {
    std::shared_ptr<Answer> answer;
    Clock::time_point expires;
  };

  const Clock::duration lifetime_;
  std::mutex mutex_;
  std::map<std::string, Kept> answers_;
};

}  // namespace qorv::framework
