#pragma once

#include <memory>

#include "framework/app.h"
#include "launch_options.h"

namespace qorv {

// The windowed application: makes the shared state, registers everything with the framework,
// builds the application, opens the desktop log, runs the event loop, then stops the server,
// hands a staged update over and ends the process with the event loop's exit code. Main thread.
[[noreturn]] void run_app(LaunchOptions options);

// Replaces the native dialogs of the next run_app. Only test programs call this; the program
// itself always shows the system's dialogs.
void use_dialog_layer(std::shared_ptr<framework::DialogLayer> layer);

}  // namespace qorv
