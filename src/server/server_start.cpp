/*
 * Starts a server process from the unpacked copy and decides whether it came up. launch_server
 * spawns the copy, gives its standard error and standard output to two detached threads, and waits
 * for messages from the standard-output reader. A ready line with the expected data folder turns
 * the process, its input pipe and its channels into a handle for the caller. An early end, an
 * unacceptable line or a long silence becomes a message for the user instead, and the stopping
 * flag tells the reader when the end is intended.
 */
#include "server/server_start.h"

#include <cerrno>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "desktop_log.h"
#include "server/announcement.h"
#include "server/server_copy.h"
#include "server/server_output.h"
#include "text.h"

namespace qorv {
namespace {

using namespace std::chrono_literals;

// How long a server that ended its output before announcing itself may take to exit before it is
// killed (its exit status is part of the message).
constexpr auto early_exit_wait = 10s;

// Kills the server of a failed start and collects what it still wrote to standard error.
std::string kill_and_drain(platform::Process& process, const StoppingFlag& stopping,
                           ServerOutputChannel::Receiver& output) {
  // Set before the kill: a reader that has already passed on a first line would otherwise report
  // the end of the output on `ended` as unexpected.
  stopping->store(true);
  (void)process.kill();
  (void)process.wait();
  // Passes over messages still queued before ServerExited, such as progress. A closed channel, or
  // 2 seconds without a message, gives an empty text.
  for (;;) {
    auto message = output.receive_for(drain_wait);
    if (!message) return {};
    if (auto* exited = std::get_if<ServerExited>(&*message)) return exited->recent_output;
  }
}

// With an empty `output` the trim also removes the two line feeds, leaving the failure text alone.
std::string with_output(std::string_view failure, std::string_view output) {
  return std::string(trim_trailing_whitespace(fmt::format("{}\n\n{}", failure, output)));
}

// The message for a server whose standard output ended before it announced itself.
std::string early_exit_message(platform::Process& process, const std::string& recent_output) {
  std::string status_text;
  auto ended = process.wait_for(early_exit_wait);
  // A successful wait with no status inside means the time ran out with the process still running;
  // a failed wait skips both the kill and the collection of the status.
  if (ended && !ended->has_value()) {
    // It closed its output but keeps running: it cannot announce itself any more.
    (void)process.kill();
  }
  if (ended) {
    auto status = process.wait();
    if (status) status_text = status->text();
  }
  // Replaces the general message entirely, so neither the exit status nor the server's output is
  // shown in this case.
  if (reads_as_port_in_use(recent_output)) return std::string(port_in_use_message);
  return fmt::format("The Quorvane server could not start ({}).\n\n{}", status_text, recent_output);
}

}  // namespace

bool reads_as_port_in_use(std::string_view text) {
  auto has = [&](std::string_view part) { return text.find(part) != std::string_view::npos; };
  // The last test finds its two parts anywhere in the text, in any order: "port 4820 is in use"
  // matches although a number stands between them.
  return has("EADDRINUSE") || has("address already in use") || (has("port") && has("in use"));
}

std::string display_path(const ServerCopy& copy) { return display_text(copy.path); }

platform::Environment server_environment_with(const platform::Environment& pairs) {
  platform::Environment base = platform::current_environment();
  // Done before `pairs` are added, so "QORV_" names given by the caller survive while inherited
  // ones go.
  std::erase_if(base, [](const auto& pair) { return pair.first.starts_with("QORV_"); });
  return platform::environment_with(std::move(base), pairs);
}

platform::SpawnOptions build_server_command(const std::vector<std::string>& arguments,
                                            const platform::Environment& environment,
                                            const ServerCopy& copy) {
  platform::SpawnOptions command;
  command.program = copy.path;
  command.args.push_back("--desktop");
  command.args.insert(command.args.end(), arguments.begin(), arguments.end());
  command.environment = server_environment_with(environment);
  // The writing end stays with this program for as long as the server should run; closing it is
  // the request to stop.
  command.stdin_handle = platform::Stdio::piped();
  command.stdout_handle = platform::Stdio::piped();
  command.stderr_handle = platform::Stdio::piped();
  // No terminal signal reaches the windowed server; it ends when its input ends.
  command.new_session = true;
  return command;
}

std::expected<platform::Process, platform::SysError> spawn_in_job(platform::SpawnOptions command) {
  command.kill_with_parent = true;
  auto process = platform::spawn(command);
  // The process is running even when its guard failed, so the error is only logged and the process
  // still returned.
  if (process && process->guard_error()) {
    log(fmt::format("the server may outlive the app if it is killed: {}", process->guard_error()->text()));
  }
  return process;
}

// Takes a function rather than a finished command because each spawn uses up its command and a
// second try needs another.
std::expected<platform::Process, std::string> spawn_server_copy(
    ServerCopy& copy, const std::function<platform::SpawnOptions()>& build_command) {
  auto first = spawn_in_job(build_command());
  if (first) return std::move(*first);
  if (copy.cached) {
    log(fmt::format("could not run {}: {}; unpacking it again", display_path(copy), first.error().text()));
    std::error_code ignored;
    std::filesystem::remove(copy.path, ignored);
    // On success the new file's hold replaces the old one before the second spawn, so the file
    // that runs is the one held. If writing or the second spawn fails, control falls through to
    // the first error.
    if (auto hold = write_server_copy(copy.path)) {
      copy.hold = std::move(*hold);
      auto second = spawn_in_job(build_command());
      if (second) return std::move(*second);
    }
  }
  return std::unexpected(fmt::format("Could not run {}: {}", display_path(copy), first.error().text()));
}

ReadyWait wait_ready(ServerOutputChannel::Receiver& output) {
  bool marked = false;
  for (;;) {
    auto message = output.receive_for(announcement_wait);
    if (!message) {
      // A time-out means the reader is still there but silent; any other failure is treated as a
      // channel whose sender has gone.
      if (message.error() == ReceiveFailure::timed_out) return ReadyTimedOut{};
      return ReadyDisconnected{};
    }
    if (std::holds_alternative<ServerProgress>(*message)) {
      if (!marked) mark_startup("server copying the earlier data folder");
      marked = true;
      continue;
    }
    if (auto* line = std::get_if<ServerLine>(&*message)) return std::move(*line);
    // Progress and lines were handled above, so ServerExited is the only alternative left.
    return std::get<ServerExited>(std::move(*message));
  }
}

std::expected<LaunchedServer, std::string> launch_server(ServerCopy copy,
                                                         const std::vector<std::string>& arguments,
                                                         const platform::Environment& environment,
                                                         const std::filesystem::path& canonical_data,
                                                         ServerEndedChannel::Sender ended) {
  // The builder refers to this function's own `copy`, the same object whose hold a repeated
  // unpacking replaces and which later moves into the handle.
  auto process = spawn_server_copy(copy, [&] { return build_server_command(arguments, environment, copy); });
  if (!process) return std::unexpected(process.error());
  mark_startup("server spawned");

  // Shared by the pump and the reader, which are detached and may run on after this function
  // returns.
  auto lines = std::make_shared<RecentLines>();
  auto [pump_done_sender, pump_done] = PumpDoneChannel::make();
  std::thread(run_stderr_pump, process->take_stderr(), lines, std::move(pump_done_sender)).detach();

  auto stopping = std::make_shared<std::atomic<bool>>(false);
  auto [closed_sender, closed] = StdoutClosedChannel::make();
  auto [output_sender, output] = ServerOutputChannel::make();
  std::thread(read_server_stdout, process->take_stdout(), std::move(output_sender),
              RecentOutput{std::move(pump_done), lines}, std::move(closed_sender), std::move(ended), stopping)
      .detach();

  std::string failure;
  auto waited = wait_ready(output);
  if (auto* line = std::get_if<ServerLine>(&waited)) {
    auto announcement = parse_ready_announcement(line->text);
    if (!announcement) {
      failure = fmt::format("The Quorvane server announced itself unexpectedly:\n{}",
                            trim_trailing_whitespace(line->text));
    } else if (announcement->data != canonical_data) {
      failure = fmt::format("The server opened {} instead of {}. Reopen Quorvane to try again.",
                            display_text(announcement->data), display_text(canonical_data));
    } else {
      mark_startup("server ready");
      // Taken out before the process is moved: braced initialisers are evaluated from left to
      // right, so taking it inside the list below would read a moved-from process.
      platform::UniqueFd stdin_pipe = process->take_stdin();
      ServerHandle handle{std::move(*process), std::move(copy), std::move(stdin_pipe), std::move(closed),
                          canonical_data, stopping};
      return LaunchedServer{std::move(handle), std::move(*announcement)};
    }
  } else if (auto* exited = std::get_if<ServerExited>(&waited)) {
    // Returns without kill_and_drain: the reader has already delivered the recent output and
    // finished, and early_exit_message deals with the process itself.
    return std::unexpected(early_exit_message(*process, exited->recent_output));
  } else if (std::holds_alternative<ReadyTimedOut>(waited)) {
    failure = fmt::format("The Quorvane server did not start within {} s.", announcement_wait.count());
  } else {
    failure = "The Quorvane server could not start.";
  }
  // Shared by a rejected line, a time-out and a lost reader; in each of these the process may
  // still be running.
  return std::unexpected(with_output(failure, kill_and_drain(*process, stopping, output)));
}

}  // namespace qorv
