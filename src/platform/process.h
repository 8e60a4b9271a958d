#pragma once

// Child processes: spawning, waiting, killing.
//
// spawn() starts a program the vfork way (clone with CLONE_VM | CLONE_VFORK; the child makes only
// raw system calls before execve), so spawning costs the same however much memory this process
// maps. The child gets exactly three descriptors: standard input, output and error as chosen in
// SpawnOptions; every other descriptor is closed in the child, whether or not it was O_CLOEXEC.
// The child starts with every signal at its default action and an empty signal mask.
//
// A Process is a move-only handle on one child: its pidfd and the parent's ends of any piped
// standard handles. Destroying it closes those descriptors; it never kills or waits. A child that
// is never waited for stays a zombie until this process ends, which is fine for children that
// outlive the interest in them (a relaunch of this program, a slicer).
//
// All functions may be called from any thread. One Process is used by one thread at a time,
// except signal(), which may be called from any thread (and from a signal handler through
// pidfd()) while another thread waits.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/sys_error.h"
#include "platform/unique_fd.h"

namespace qorv::platform {

using Environment = std::vector<std::pair<std::string, std::string>>;

// How one standard handle of the child is set up.
struct Stdio {
  enum class Kind {
    inherit,  // the same descriptor as this process's (0, 1 or 2); closed here means closed there
    null,     // "/dev/null"
    pipe,     // a new pipe; this process keeps the other end (Process::take_stdin() etc.)
    fd,       // a descriptor of the caller, duplicated into the child (e.g. a lock file as stdin)
  };
  Kind kind = Kind::inherit;
  int fd = -1;  // Kind::fd only; borrowed, stays open and owned by the caller

  static Stdio inherited() { return {Kind::inherit, -1}; }
  static Stdio null_device() { return {Kind::null, -1}; }
  static Stdio piped() { return {Kind::pipe, -1}; }
  static Stdio from_fd(int borrowed) { return {Kind::fd, borrowed}; }
};

struct SpawnOptions {
  // The program to run: a path, used as it is (no search of PATH).
  std::filesystem::path program;
  // argv[1] onwards.
  std::vector<std::string> args;
  // argv[0]; the program's path when not given.
  std::optional<std::string> arg0;
  // The child's whole environment, in order; none: this process's current environment.
  // See environment_with() for "the inherited environment plus some pairs".
  std::optional<Environment> environment;
  Stdio stdin_handle = Stdio::inherited();
  Stdio stdout_handle = Stdio::inherited();
  Stdio stderr_handle = Stdio::inherited();
  // The child's working folder; none: this process's.
  std::optional<std::filesystem::path> working_folder;
  // The child calls setsid(): its own session and process group, so the terminal's Ctrl+C and
  // hang-up do not reach it.
  bool new_session = false;
  // The child is killed (SIGKILL) when this process ends, however it ends. Such children are
  // spawned from a spawner thread that lives as long as the process, because the kernel's
  // parent-death signal fires when the spawning *thread* ends.
  bool kill_with_parent = false;
};

// How a child ended: its exit code, or the signal that killed it.
struct ExitStatus {
  bool signaled = false;
  int value = 0;  // the exit code (0-255), or the signal number

  bool success() const { return !signaled && value == 0; }
  // "exit code: N" or "signal N".
  std::string text() const;
  // The code a shell would report: the exit code, or 128 + the signal number.
  int shell_code() const { return signaled ? 128 + value : value; }

  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

class Process {
 public:
  Process() = default;
  Process(Process&&) noexcept = default;
  Process& operator=(Process&&) noexcept = default;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() = default;  // closes descriptors only; never kills, never waits

  explicit operator bool() const { return static_cast<bool>(pidfd_); }
  int pid() const { return pid_; }
  // The process file descriptor (for poll, or pidfd_send_signal from a signal handler).
  int pidfd() const { return pidfd_.get(); }

  // This process's ends of the piped standard handles; empty when not piped or already taken.
  UniqueFd take_stdin() { return std::move(stdin_); }
  UniqueFd take_stdout() { return std::move(stdout_); }
  UniqueFd take_stderr() { return std::move(stderr_); }

  // Why the kill-with-parent guard could not be set up, when it was asked for and failed. The
  // child runs anyway; it may outlive this process.
  const std::optional<SysError>& guard_error() const { return guard_error_; }

  // Waits without a time limit for the child to end and reaps it. Later calls return the same
  // status.
  std::expected<ExitStatus, SysError> wait();
  // Waits at most `timeout`; none when the child is still running then.
  std::expected<std::optional<ExitStatus>, SysError> wait_for(std::chrono::milliseconds timeout);
  // Sends a signal (SIGKILL by default). Sending to a child that has already ended is not an
  // error as long as it has not been reaped; after wait() it fails with ESRCH.
  std::expected<void, SysError> signal(int signal_number) const;
  std::expected<void, SysError> kill() const;

 private:
  friend std::expected<Process, SysError> spawn(const SpawnOptions& options);

  int pid_ = -1;
  UniqueFd pidfd_;
  UniqueFd stdin_;
  UniqueFd stdout_;
  UniqueFd stderr_;
  std::optional<SysError> guard_error_;
  std::optional<ExitStatus> status_;
};

// Starts the program. Fails with the system error of whatever went wrong: making a pipe, opening
// the null device, the child's chdir or execve (e.g. ENOENT for a missing program, EACCES for a
// file that is not executable). A failed child is reaped before spawn() returns.
std::expected<Process, SysError> spawn(const SpawnOptions& options);

// This process's own first command-line argument (the program name exactly as it was started,
// not a resolved path); empty when it cannot be read.
std::string own_program_name();

// This process's current environment, in order, without the variables set by
// set_own_environment_value.
Environment current_environment();

// Sets an environment variable that only this process itself is to read (a switch of a library
// it uses): spawn() without an explicit environment and current_environment() leave it out, so
// children see the environment as it was inherited. Call it before any other thread starts:
// changing the environment is not safe beside threads that read it.
void set_own_environment_value(const std::string& name, const std::string& value);

// The names set with set_own_environment_value, in the order they were set.
const std::vector<std::string>& own_environment_names();

// `base` with each pair of `pairs` applied in order: a pair whose name is already present
// replaces that value in place, otherwise it is appended.
Environment environment_with(Environment base, const Environment& pairs);

}  // namespace qorv::platform
