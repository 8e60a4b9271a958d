#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>

namespace qorv {

// Files the page may read: project files handed to the program, waiting until the page asks for
// them, and the one dropped or offered file not yet read. Registered once as application state and
// always used under its one lock; no disk access happens under it.
struct Drops {
  std::mutex lock;
  std::deque<std::filesystem::path> project_files;
  std::optional<std::filesystem::path> pending;
  std::chrono::steady_clock::time_point dropped_at{};
  // The id of the last offered file: 0 at start, incremented (wrapping) before each offer.
  std::uint32_t last_id = 0;
};

}  // namespace qorv
