// A page command's steps that may throw: every outcome gives the call exactly one answer.
#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/blocking_work.h"

namespace qorv {
namespace {

using namespace std::chrono_literals;
using Result = std::expected<int, std::string>;

// The answers a call got, and a way to wait for the first.
struct Answers {
  // Guards the list, since an answer may come from another thread than the test's.
  std::mutex lock;
  std::vector<Result> given;
  std::promise<void> first;
  std::function<void(Result)> done() {
    // The callback keeps a bare pointer to this object, so the Answers must outlive every copy of
    // it.
    return [this](Result result) {
      std::lock_guard guard(lock);
      given.push_back(std::move(result));
      // A promise can be set only once, so later answers are only recorded. The push comes first,
      // so a test woken by the future finds the answer in the list.
      if (given.size() == 1) first.set_value();
    };
  }
};

TEST(BlockingWork, TheWorksResultOrTheInterruptionIsTheOneAnswer) {
  struct Case {
    const char* name;
    std::function<Result()> work;
    Result expected;
  };
  // The last row throws an int, which a handler for std::exception alone would miss. Both throwing
  // rows expect "interrupted", so the exception's own text must not become the answer.
  const std::vector<Case> cases = {
      {"a value", [] { return Result(7); }, Result(7)},
      {"a failure of its own", [] { return Result(std::unexpected("refused")); }, std::unexpected("refused")},
      {"a throw", []() -> Result { throw std::runtime_error("lost"); }, std::unexpected("interrupted")},
      {"a throw of anything", []() -> Result { throw 3; }, std::unexpected("interrupted")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answers answers;
    auto first = answers.first.get_future();
    run_blocking_work(c.work, std::unexpected("interrupted"), answers.done());
    ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
    std::this_thread::sleep_for(50ms);  // room for a second answer that must not come
    std::lock_guard guard(answers.lock);
    // Compares the whole list, so a second answer fails the test just as a wrong one does.
    EXPECT_EQ(answers.given, std::vector<Result>{c.expected});
  }
}

TEST(BlockingWork, AStepThatAnswersItselfIsAnsweredForOnlyWhenItThrows) {
  Answers answered;
  auto first = answered.first.get_future();
  auto done = answered.done();
  // The step and the fallback feed the same list: an interruption sent after a normal return would
  // show as a second entry.
  run_blocking_step([done] { done(Result(1)); }, std::unexpected("interrupted"), done);
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);

  Answers thrown;
  auto thrown_first = thrown.first.get_future();
  run_blocking_step([]() { throw std::runtime_error("lost"); }, std::unexpected("interrupted"), thrown.done());
  ASSERT_EQ(thrown_first.wait_for(10s), std::future_status::ready);

  Answers here;
  answer_if_thrown([] { throw 1; }, std::unexpected("interrupted"), here.done());
  // This body returns normally; a wrongly sent "not this" would follow "interrupted" in the list.
  answer_if_thrown([] {}, std::unexpected("not this"), here.done());

  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(answered.given, std::vector<Result>{Result(1)});
  EXPECT_EQ(thrown.given, std::vector<Result>{std::unexpected("interrupted")});
  EXPECT_EQ(here.given, std::vector<Result>{std::unexpected("interrupted")});
}

}  // namespace
}  // namespace qorv
