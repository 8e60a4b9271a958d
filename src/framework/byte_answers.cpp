/*
 * Keeps answers in a mutex-guarded map under random tokens; claiming moves an answer out and
 * erases its entry under one lock, so of two racing requests just one gets it, and rearm reinserts
 * it under the same token.
 */
#include "framework/byte_answers.h"

#include <sodium.h>

#include <fmt/format.h>

namespace qorv::framework {

namespace {

std::string random_token() {
  unsigned char raw[16];
  randombytes_buf(raw, sizeof raw);
  std::string token;
  // Zero-padded lower case (10 gives "0a"), because the loop's token_of accepts exactly 32
  // characters from 0-9 and a-f.
  for (unsigned char byte : raw) token += fmt::format("{:02x}", byte);
  return token;
}

}  // namespace

std::string AnswerBook::keep(std::shared_ptr<Answer> answer) {
  const std::string token = random_token();
  const Clock::time_point expires = Clock::now() + lifetime_;
  std::lock_guard lock(mutex_);
  answers_[token] = Kept{std::move(answer), expires};
  return token;
}

AnswerBook::Claim AnswerBook::claim(const std::string& token, std::string_view origin) {
  std::lock_guard lock(mutex_);
  auto it = answers_.find(token);
  if (it == answers_.end()) return {};
  if (it->second.answer->origin != origin) return {Claim::Outcome::other_origin, nullptr};
  Claim claimed{Claim::Outcome::claimed, std::move(it->second.answer)};
  answers_.erase(it);
  return claimed;
}

void AnswerBook::rearm(const std::string& token, std::shared_ptr<Answer> answer) {
  const Clock::time_point expires = Clock::now() + lifetime_;
  std::lock_guard lock(mutex_);
  // The claim erased this token's entry, so emplace inserts; an entry already there would be left
  // unchanged.
  answers_.emplace(token, Kept{std::move(answer), expires});
}

std::optional<AnswerBook::Clock::time_point> AnswerBook::expire(Clock::time_point now) {
  std::vector<std::shared_ptr<Answer>> expired;  // freed after the lock is released
  std::optional<Clock::time_point> next;
  // Must stay declared after `expired`: locals are destroyed in reverse order, so the lock goes
  // first.
  std::lock_guard lock(mutex_);
  for (auto it = answers_.begin(); it != answers_.end();) {
    if (it->second.expires <= now) {
      expired.push_back(std::move(it->second.answer));
      it = answers_.erase(it);
      continue;
    }
    if (!next || it->second.expires < *next) next = it->second.expires;
    ++it;
  }
  return next;
}

}  // namespace qorv::framework
