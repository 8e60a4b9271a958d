#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>

namespace qorv::test {

// Starts something that gives its answer to a callback later (a dialog, a command's outcome) and
// waits for that answer; none after `timeout`, or when the callback was dropped without a call.
// Call off the main thread when the answer comes on the main thread.
template <class T>
std::optional<T> answer_of(const std::function<void(std::function<void(T)>)>& start,
                           std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
  auto answered = std::make_shared<std::promise<T>>();
  std::future<T> answer = answered->get_future();
  start([answered](T value) { answered->set_value(std::move(value)); });
  answered.reset();
  if (answer.wait_for(timeout) != std::future_status::ready) return std::nullopt;
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return std::nullopt;
  }
}

}  // namespace qorv::test
