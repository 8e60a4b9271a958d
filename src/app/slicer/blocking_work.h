#pragma once

#include <expected>
#include <string_view>

#include "app/saving/command_error.h"

namespace qorv {

// Runs the blocking part of a slicer command on the command's own thread. Work that ends
// abnormally (it threw) answers the command with `interrupted`, so the page always learns that
// the step did not finish, in words that tell it what to check.
template <class T, class Work>
std::expected<T, CommandError> run_blocking_work(Work&& work, std::string_view interrupted) {
  try {
    return work();
  } catch (...) {
    return std::unexpected(internal_error_from_str(interrupted));
  }
}

}  // namespace qorv
