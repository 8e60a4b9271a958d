#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

// Where the page's task commands run. Each command starts as a task on one of a few runtime
// workers, which never wait for a person or for the network; its file and network work (requests
// to the server and the update feed, file reads and writes) goes to the blocking pool. A dialog
// holds no thread while it waits for the user: its answer continues the command on the event loop,
// which hands the rest to the blocking pool.
namespace qorv {

// How many command tasks run at once on the runtime; later ones wait in order. Their work is
// short (arguments, shared state, a small settings file), so a few suffice.
inline constexpr std::size_t runtime_workers = 4;

// How many pieces of blocking work run at once; later ones wait in order. Requests to the server
// wait as long as an export takes, so several at once must leave room for the rest, while a page
// that issues calls without end still holds no more threads than this.
inline constexpr std::size_t blocking_workers = 16;

// Queues a command task on the runtime's workers. Fails, with the task dropped, only when no
// worker exists and none can be started. Any thread.
std::expected<void, std::string> run_on_runtime(std::function<void()> task);

// Queues `work` on the blocking pool. Fails, with the work dropped, only when no worker exists and
// none can be started. Any thread.
std::expected<void, std::string> run_blocking(std::function<void()> work);

}  // namespace qorv
