#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/app.h"

namespace qorv::test {

// Builds the application and runs its event loop; `body` runs on a worker thread once the loop
// is ready, and the loop ends with code 0 when it returns. When `body` takes longer than
// `timeout` the loop is ended with code 99 (the body keeps running until its own waits end).
// Returns the loop's exit code, or -1 when the application could not be built.
// `on_exit` is handed to `App::run`.
int run_app_with(framework::Builder& builder, std::function<void(framework::App&)> body,
                 std::chrono::milliseconds timeout = std::chrono::seconds(60),
                 std::function<void(framework::App&, const framework::RunExit&)> on_exit = {});

// Evaluates `expression` in the page again and again until it gives a value other than null
// (or false), and returns that value; null after `timeout`. Call off the main thread.
nlohmann::json wait_for_page(framework::Window& window, const std::string& expression,
                             std::chrono::milliseconds timeout = std::chrono::seconds(15));

// Waits until `condition` holds, checking every 10 ms; false after `timeout`.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(15));

}  // namespace qorv::test
