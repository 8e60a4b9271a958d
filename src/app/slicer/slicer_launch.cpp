/*
 * Starts the slicer as an independent process and reports a bad end through a notice.
 * launch_slicer returns the process handle, and watch_slicer takes it over and lets the
 * application's loop call back when the process ends, so no thread waits. The notices repeat where
 * the project is saved, so the user can still open it by hand.
 */
#include "app/slicer/slicer_launch.h"

#include <chrono>
#include <memory>

#include <fmt/format.h>

#include "app/notices.h"
#include "platform/signal_names.h"
#include "text.h"

namespace qorv {

namespace {

Notice exit_notice(const platform::ExitStatus& status, const std::filesystem::path& slicer,
                   const std::filesystem::path& project) {
  return {.title = "Slicer exited with an error",
          .body = fmt::format("{} returned {}. The project is saved at {}.", display_text(slicer),
                              slicer_exit_text(status), display_text(project)),
          .warning = false};
}

// Used when no exit status could be obtained, so the text asks the user to look and does not claim
// that the slicer failed.
Notice unknown_end_notice(const std::filesystem::path& slicer, const std::filesystem::path& project) {
  return {.title = "Could not check the slicer status",
          .body = fmt::format("Check whether {} opened the model. The project is saved at {}.", display_text(slicer),
                              display_text(project)),
          .warning = false};
}

}  // namespace

std::expected<platform::Process, platform::SysError> launch_slicer(const std::filesystem::path& slicer,
                                                                   const std::filesystem::path& project) {
  platform::SpawnOptions options;
  options.program = slicer;
  options.args = {project.string()};
  // With the null device on all three handles the slicer's output does not mix with this
  // program's, and it cannot stall on a pipe that nobody reads.
  options.stdin_handle = platform::Stdio::null_device();
  options.stdout_handle = platform::Stdio::null_device();
  options.stderr_handle = platform::Stdio::null_device();
  // Its own session: a hang-up or Ctrl+C of this program's terminal does not reach it.
  options.new_session = true;
  // Together with the new session this lets the slicer, and unsaved work in it, outlive this
  // program.
  options.kill_with_parent = false;
  return platform::spawn(options);
}

// `value` holds a signal number or an exit code depending on `signaled`: 11 with the flag set
// reads "signal: 11 (SIGSEGV)", 1 without it reads "exit code: 1".
std::string slicer_exit_text(const platform::ExitStatus& status) {
  if (status.signaled) return fmt::format("signal: {} ({})", status.value, platform::signal_name(status.value));
  return fmt::format("exit code: {}", status.value);
}

void watch_slicer(framework::App app, platform::Process slicer_process, std::filesystem::path slicer,
                  std::filesystem::path project) {
  // The descriptor must be fetched before the next statement moves the process handle away.
  const int pidfd = slicer_process.pidfd();
  // The watch owns the process handle, and with it the descriptor the loop watches.
  auto child = std::make_shared<platform::Process>(std::move(slicer_process));
  app.when_readable(pidfd, [app, child, slicer = std::move(slicer), project = std::move(project)](bool readable) mutable {
    // Stays empty when the callback gets false or the wait fails; either case leads to the
    // unknown-end notice.
    std::optional<platform::ExitStatus> status;
    if (readable) {
      // The descriptor is readable once the process has ended, so this does not wait.
      auto ended = child->wait_for(std::chrono::milliseconds(0));
      if (ended) status = *ended;
    }
    if (!status) return send_notice(app, unknown_end_notice(slicer, project), true);
    // A successful end is silent, since the user closed the slicer normally.
    if (!status->success()) send_notice(app, exit_notice(*status, slicer, project), true);
  });
}

}  // namespace qorv
