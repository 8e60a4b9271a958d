#pragma once

#include <chrono>
#include <cstdint>

namespace qorv::platform {

// Nanoseconds since 1970-01-01 00:00 UTC on the precise wall clock; 0 when the clock reads earlier.
std::uint64_t wall_clock_nanos();

// How long this process has existed: the time since boot now minus the process's start time
// (field 22 of /proc/self/stat); zero when that cannot be read or lies in the future.
std::chrono::nanoseconds process_age();

// This process's id.
std::uint32_t process_id();

}  // namespace qorv::platform
