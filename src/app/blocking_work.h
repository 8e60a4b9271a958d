#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "app/command_runtime.h"

// The one way a page command runs a step that may throw: the step runs, a throw is caught, and
// the call is answered either way, exactly once. Steps that block go to the blocking pool.
// `interrupted` is the answer for a step that did not finish, in words that tell the page what
// to check; `done` gives the call its answer.
namespace qorv {

// Runs `step` here and now; when it throws, `done` gets `interrupted`. For steps that hand the
// call on (to a dialog, to the blocking pool) and answer it only when they fail. Any thread.
template <class Result, class Step>
void answer_if_thrown(Step&& step, const std::type_identity_t<Result>& interrupted,
                      const std::function<void(Result)>& done) {
  try {
    std::forward<Step>(step)();
  } catch (...) {
    done(interrupted);
  }
}

namespace blocking_work_detail {

// Queues `task` on the blocking pool; when it cannot be queued, `done` gets `interrupted`.
template <class Result, class Task>
void queue(Task task, const Result& interrupted, const std::function<void(Result)>& done) {
  std::expected<void, std::string> started;
  try {
    started = run_blocking(std::move(task));
  } catch (...) {
    // Nothing was queued: the pool queues a task last, after everything that can throw.
    started = std::unexpected(std::string());
  }
  if (!started) done(interrupted);
}

}  // namespace blocking_work_detail

// Runs `step` on the blocking pool; the step answers the call itself through `done`, there or
// later. A step that cannot be started or that throws gives `interrupted`. Any thread.
template <class Result, class Step>
void run_blocking_step(Step step, std::type_identity_t<Result> interrupted, std::function<void(Result)> done) {
  blocking_work_detail::queue<Result>(
      [step = std::move(step), interrupted, done]() mutable { answer_if_thrown<Result>(step, interrupted, done); },
      interrupted, done);
}

// Runs `work` on the blocking pool and hands what it returns to `done`, there. Work that cannot
// be started or that throws gives `interrupted` instead. Any thread.
template <class Result, class Work>
void run_blocking_work(Work work, std::type_identity_t<Result> interrupted, std::function<void(Result)> done) {
  blocking_work_detail::queue<Result>(
      [work = std::move(work), interrupted, done]() mutable {
        std::optional<Result> result;
        try {
          result.emplace(work());
        } catch (...) {
          result.emplace(std::move(interrupted));
        }
        // Outside the guard: the call is answered once, with what the work came to.
        done(std::move(*result));
      },
      interrupted, done);
}

}  // namespace qorv
