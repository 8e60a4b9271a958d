#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "framework/app.h"
#include "platform/process.h"
#include "platform/sys_error.h"

// Starting the chosen slicer with an exported project and telling the user when it ends badly.
namespace qorv {

// Starts the slicer with the 3MF path as its only argument, its standard handles on the null
// device, in a session of its own and with this program's environment and working folder. The
// slicer is never stopped by this program: it outlives it. Any thread.
std::expected<platform::Process, platform::SysError> launch_slicer(const std::filesystem::path& slicer,
                                                                   const std::filesystem::path& project);

// How the slicer ended, for the user: "exit code: 1", "signal: 11 (SIGSEGV)".
std::string slicer_exit_text(const platform::ExitStatus& status);

// Waits for the slicer without holding a thread (the main loop watches its process descriptor)
// and sends a notice when it ends with anything but exit code 0, or when its end cannot be
// read. Nothing is said when the application ends first. Any thread.
void watch_slicer(framework::App app, platform::Process slicer_process, std::filesystem::path slicer,
                  std::filesystem::path project);

}  // namespace qorv
