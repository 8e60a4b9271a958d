#pragma once

#include <string_view>

// The desktop log ("logs/desktop.log" in the data folder) and the start-up marks. Lines logged
// before the file is open are held in memory (at most 256). Logging never fails. Every function
// here may be called from any thread.
namespace qorv {

void log(std::string_view message);

// Starts the start-up clock once per process; later calls change nothing.
void init_startup_clock();
// Records a named start-up moment, logged once as "startup {label} at {ms} ms". True when the
// label was new.
bool mark_startup(std::string_view label);
// Writes "startup summary label=ms ..." for every recorded mark.
void log_startup_summary();

}  // namespace qorv
