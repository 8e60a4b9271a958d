#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "app/command_runtime.h"
#include "app/saving/command_error.h"

namespace qorv {

// Runs the blocking part of a slicer command on the blocking pool and hands its outcome to
// `done`, there. Work that cannot be started or ends abnormally (it threw) gives `interrupted`
// instead, so the page always learns that the step did not finish, in words that tell it what to
// check. Any thread.
template <class T>
void run_blocking_work(std::function<std::expected<T, CommandError>()> work, std::string_view interrupted,
                       std::function<void(std::expected<T, CommandError>)> done) {
  auto failed = [done, message = std::string(interrupted)] { done(std::unexpected(internal_error(message))); };
  auto started = run_blocking([work = std::move(work), done, failed] {
    std::expected<T, CommandError> result;
    try {
      result = work();
    } catch (...) {
      return failed();
    }
    done(std::move(result));
  });
  if (!started) failed();
}

}  // namespace qorv
