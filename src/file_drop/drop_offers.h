#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "file_drop/drops.h"

// Offering one file to the page under a new number, and taking it back when the page reads it.
// `now` is the monotonic clock's reading, given by the caller so that tests can move time.
namespace qorv {

// How long after its offer a file can still be read.
inline constexpr std::chrono::seconds offer_lifetime{30};

// Takes `paths` (of a drop, or the one path of a handed-over project) into the locked `drops`:
// any earlier unread file is forgotten; exactly one absolute path with a final component becomes
// the pending file under the next id and gives the offer {"id", "name"}; anything else gives a
// refusal {"error"}.
nlohmann::json record_drop(Drops& locked, const std::vector<std::filesystem::path>& paths,
                           std::chrono::steady_clock::time_point now);

// The pending file, taken out for reading, when `id` is the last offer's and it was offered less
// than 30 whole seconds ago; "Drop the file again." otherwise. A wrong id leaves the pending
// file in place; the right one takes it, whether in time or not. Takes the lock.
std::expected<std::filesystem::path, std::string> take_offered_file(Drops& drops, std::uint32_t id,
                                                                    std::chrono::steady_clock::time_point now);

// The oldest queued project file offered as a drop (the offer, or the refusal for a path that is
// not absolute), or null when none waits. Takes the lock.
nlohmann::json next_project_file(Drops& drops, std::chrono::steady_clock::time_point now);

}  // namespace qorv
