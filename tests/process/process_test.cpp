/*
 * Checks starting, feeding, watching and ending child processes, using real programs and what the
 * proc file system tells about them. shell() builds the options for a script, and run() starts a
 * child, collects both outputs and waits for it; tests that need the handle itself call spawn()
 * directly. Where a test needs a parent to die, or changes this process's own environment, it does
 * so in a forked helper, which keeps the test process as it was.
 */
#include "platform/process.h"

#include "platform/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace qorv::platform {
namespace {

using namespace std::chrono_literals;

// Owns the descriptor and closes it on return. Reading stops at an error or at the end of the
// pipe, and the end comes only when every copy of the write end is closed, so a grandchild that
// keeps one open delays the return.
std::string read_all(UniqueFd fd) {
  std::string out;
  std::uint8_t buffer[4096];
  for (;;) {
    auto n = read_some(fd.get(), buffer);
    if (!n || *n == 0) return out;
    out.append(reinterpret_cast<const char*>(buffer), *n);
  }
}

// Arguments appended after the script become $0, $1 and so on inside it.
SpawnOptions shell(std::string script) {
  SpawnOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", std::move(script)};
  return options;
}

struct Output {
  std::string out;
  std::string err;
  ExitStatus status;
};

// Replaces the caller's choice for output and error but leaves standard input as given. A failed
// start is recorded as a test failure and gives an empty Output.
Output run(SpawnOptions options) {
  options.stdout_handle = Stdio::piped();
  options.stderr_handle = Stdio::piped();
  auto process = spawn(options);
  EXPECT_TRUE(process.has_value()) << (process ? "" : process.error().text());
  if (!process) return {};
  std::string err;
  // Both pipes are drained at the same time. Reading one after the other could hang: a child that
  // fills the error pipe stops there and never closes its output. The join below must come before
  // err is read.
  std::thread err_reader([&, fd = process->take_stderr()]() mutable { err = read_all(std::move(fd)); });
  Output result;
  result.out = read_all(process->take_stdout());
  err_reader.join();
  result.err = err;
  auto status = process->wait();
  EXPECT_TRUE(status.has_value());
  if (status) result.status = *status;
  return result;
}

// Waits up to five seconds for an arbitrary process (not necessarily our child) to end.
bool ends_within_five_seconds(pid_t pid) {
  // waitpid works only for own children, whereas a pidfd can be opened for other processes too. It
  // becomes readable when the process ends.
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return true;  // already gone
  pollfd entry{fd, POLLIN, 0};
  // poll returns 0 when the five seconds pass and 1 when the process has ended.
  bool ended = ::poll(&entry, 1, 5000) == 1;
  ::close(fd);
  return ended;
}

// Signal 0 delivers nothing; the call only tells whether the process could be signalled.
bool is_alive(pid_t pid) { return ::kill(pid, 0) == 0; }

TEST(Process, PipesCarryOutputAndTheExitCodeIsReported) {
  auto output = run(shell("echo out; echo err >&2; exit 3"));
  EXPECT_EQ(output.out, "out\n");
  EXPECT_EQ(output.err, "err\n");
  // The first member is true for death by a signal and false for an ordinary exit. The second is
  // the signal number or the exit code.
  EXPECT_EQ(output.status, (ExitStatus{false, 3}));
  EXPECT_EQ(output.status.text(), "exit code: 3");
  EXPECT_EQ(output.status.shell_code(), 3);
  EXPECT_FALSE(output.status.success());
}

TEST(Process, PipedStandardInputEndsWhenClosed) {
  SpawnOptions options = shell("cat; echo done");
  options.stdin_handle = Stdio::piped();
  options.stdout_handle = Stdio::piped();
  auto process = spawn(options);
  ASSERT_TRUE(process);
  {
    // The inner scope closes the pipe. Without that, cat would wait for more input, and read_all
    // below would wait for cat.
    UniqueFd in = process->take_stdin();
    ASSERT_TRUE(write_all(in.get(), "hello\n"));
  }
  EXPECT_EQ(read_all(process->take_stdout()), "hello\ndone\n");
  EXPECT_EQ(process->wait()->text(), "exit code: 0");
}

TEST(Process, DeathBySignalIsReportedAsSignal) {
  auto output = run(shell("kill -TERM $$"));
  EXPECT_EQ(output.status, (ExitStatus{true, SIGTERM}));
  EXPECT_EQ(output.status.text(), "signal 15");
  // Shells report death by a signal as 128 plus its number: 128 + 15 = 143.
  EXPECT_EQ(output.status.shell_code(), 143);
}

// A program that cannot be executed makes spawn() itself fail with the system's error code, so the
// caller does not have to tell it from an exit code.
TEST(Process, StartFailuresAreTheChildsSystemError) {
  test::TempDir dir;
  test::write_file(dir / "not-executable", "#!/bin/sh\n");
  struct Case {
    std::filesystem::path program;
    int error;
  } cases[] = {{dir / "missing", ENOENT}, {dir / "not-executable", EACCES}, {dir.path(), EACCES}};
  for (const auto& c : cases) {
    SpawnOptions options;
    options.program = c.program;
    auto process = spawn(options);
    ASSERT_FALSE(process) << c.program;
    EXPECT_EQ(process.error().code, c.error) << c.program;
  }
  SpawnOptions options = shell("true");
  // The shell exists, so the error can only come from entering the folder.
  options.working_folder = dir / "no-such-folder";
  auto process = spawn(options);
  ASSERT_FALSE(process);
  EXPECT_EQ(process.error().code, ENOENT);
}

TEST(Process, ExactEnvironmentReplacesTheInheritedOne) {
  test::ScopedEnv inherited("QORV_TEST_INHERITED", "yes");
  SpawnOptions options;
  options.program = "/usr/bin/env";
  options.environment = Environment{{"B", "2"}, {"A", "with = sign"}};
  // The given order is kept, B before A, and a value may contain an equals sign because the first
  // one ends the name.
  EXPECT_EQ(run(options).out, "B=2\nA=with = sign\n");

  // No environment given means the inherited one, unlike an empty list of variables.
  options.environment.reset();
  EXPECT_NE(run(options).out.find("QORV_TEST_INHERITED=yes\n"), std::string::npos);
}

TEST(Process, WhatThisProcessSetsForItselfIsNotInherited) {
  // In a child of the test, so that the test process's own environment stays as it was.
  pid_t helper = ::fork();
  ASSERT_GE(helper, 0);
  if (helper == 0) {
    set_own_environment_value("QORV_TEST_OWN_SWITCH", "1");
    // Each check has its own bit, so the exit code can report several failures at once: 1 and 4
    // together arrive as 5. All five add up to 31, well within the 255 an exit code can hold.
    int failures = 0;
    const char* own = ::getenv("QORV_TEST_OWN_SWITCH");
    if (own == nullptr || std::string(own) != "1") failures |= 1;  // this process sees it
    // The shell prints the word unset only when the variable does not exist, which tells a missing
    // variable from an empty one.
    if (run(shell("echo ${QORV_TEST_OWN_SWITCH-unset}")).out != "unset\n") failures |= 2;
    SpawnOptions exact = shell("echo $QORV_TEST_OWN_SWITCH");
    exact.environment = Environment{{"QORV_TEST_OWN_SWITCH", "given"}};
    if (run(exact).out != "given\n") failures |= 4;  // named on purpose, it is passed
    for (const auto& [name, value] : current_environment())
      if (name == "QORV_TEST_OWN_SWITCH") failures |= 8;
    if (own_environment_names() != std::vector<std::string>{"QORV_TEST_OWN_SWITCH"}) failures |= 16;
    ::_exit(failures);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(helper, &status, 0), helper);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "failed checks (bits): 1 own value, 2 inherited by a child, "
                                       "4 explicit environment, 8 current_environment, 16 names";
}

TEST(Process, EnvironmentWithReplacesInPlaceAndAppends) {
  Environment base{{"A", "1"}, {"B", "2"}};
  // B keeps its place with the new value. C is new and goes to the end, and its second value
  // replaces the first, so it appears once as 4.
  Environment merged = environment_with(base, {{"B", "x"}, {"C", "3"}, {"C", "4"}});
  EXPECT_EQ(merged, (Environment{{"A", "1"}, {"B", "x"}, {"C", "4"}}));
}

TEST(Process, ChildGetsExactlyItsStandardHandles) {
  // A descriptor without O_CLOEXEC must not leak into the child either.
  int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  auto output = run(shell("ls /proc/self/fd"));
  ::close(leaky);
  // ls itself opens one descriptor (3) to read the folder.
  EXPECT_EQ(output.out, "0\n1\n2\n3\n");
}

TEST(Process, ArgumentsArePassedUnchanged) {
  // The first argument after the script is $0, and printf repeats its format for each one. The
  // brackets make the empty argument visible, and the last argument is not valid UTF-8.
  SpawnOptions options = shell("printf '[%s]' \"$0\" \"$@\"");
  options.args.insert(options.args.end(), {"name", "two words", "", "\xff\xfe"});
  EXPECT_EQ(run(options).out, "[name][two words][][\xff\xfe]");

  options = shell("cat /proc/$$/cmdline");
  options.arg0 = "custom-zero";
  // The arguments in cmdline end in zero bytes, so the length must be given or the string would
  // stop at the first one: 12 + 3 + 21 = 36 bytes.
  EXPECT_EQ(run(options).out, std::string("custom-zero\0-c\0cat /proc/$$/cmdline\0", 36));
}

TEST(Process, WorkingFolderNullDeviceAndBorrowedDescriptor) {
  test::TempDir dir;
  // The expected text uses the resolved path, as the temporary folder may be reached through a
  // link.
  auto canonical = std::filesystem::canonical(dir.path());
  SpawnOptions options = shell("pwd");
  options.working_folder = dir.path();
  EXPECT_EQ(run(options).out, canonical.string() + "\n");

  options = shell("cat");
  // cat meets the end of input at once and does not read from the terminal of the test run.
  options.stdin_handle = Stdio::null_device();
  auto nothing = run(options);
  EXPECT_EQ(nothing.out, "");
  EXPECT_TRUE(nothing.status.success());

  test::write_file(dir / "input", "from the file");
  int fd = ::open((dir / "input").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The child receives its own copy as descriptor 0, which must work although ours is marked to
  // close on exec.
  options.stdin_handle = Stdio::from_fd(fd);
  EXPECT_EQ(run(options).out, "from the file");
  // The caller's descriptor stays open and usable.
  EXPECT_EQ(::fcntl(fd, F_GETFD), FD_CLOEXEC);
  ::close(fd);
}

TEST(Process, NewSessionMakesTheChildASessionLeader) {
  SpawnOptions options = shell("ps -o sid= -p $$; echo $$");
  options.new_session = true;
  auto output = run(options);
  auto lines = output.out;
  auto newline = lines.find('\n');
  ASSERT_NE(newline, std::string::npos);
  std::string sid = lines.substr(0, newline);
  // ps pads the number with spaces, while the shell prints its own process id without any. A
  // session leader has the two equal.
  sid.erase(0, sid.find_first_not_of(' '));
  EXPECT_EQ(sid + "\n", lines.substr(newline + 1));

  options.new_session = false;
  output = run(options);
  // Without a new session, the child stays in the session of this process.
  EXPECT_NE(output.out.substr(0, output.out.find('\n')).find(std::to_string(::getsid(0))), std::string::npos);
}

TEST(Process, ChildStartsWithDefaultSignalsAndAnEmptyMask) {
  // This process ignores SIGPIPE and blocks SIGTERM; the child must not inherit either.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ::sigaction(SIGPIPE, &ignore, &previous);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &block, &old_mask);
  auto output = run(shell("grep -E '^(SigBlk|SigIgn)' /proc/self/status"));
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &previous, nullptr);
  EXPECT_NE(output.out.find("SigBlk:\t0000000000000000"), std::string::npos) << output.out;
  // sh may ignore signals of its own accord, but not SIGPIPE (bit 13).
  auto ignored_at = output.out.find("SigIgn:\t");
  ASSERT_NE(ignored_at, std::string::npos);
  // The label and its tab are 8 characters, followed by a mask of 16 hexadecimal digits.
  unsigned long long ignored = std::stoull(output.out.substr(ignored_at + 8, 16), nullptr, 16);
  // Counted from zero, signal n has bit n - 1, so for SIGPIPE, signal 13, the mask is 1 << 12, or
  // 1000 in hexadecimal.
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << output.out;
}

TEST(Process, WaitForTimesOutThenKillEndsTheChild) {
  auto process = spawn(shell("sleep 30"));
  ASSERT_TRUE(process);
  auto early = process->wait_for(50ms);
  ASSERT_TRUE(early);
  // The outer result holds an error of the wait itself. The inner one is empty when the time ran
  // out and the child has not ended.
  EXPECT_FALSE(early->has_value());
  ASSERT_TRUE(process->kill());
  auto status = process->wait_for(5000ms);
  ASSERT_TRUE(status && status->has_value());
  EXPECT_EQ(**status, (ExitStatus{true, SIGKILL}));
  // Waiting again gives the same status; the reaped child can no longer be signalled.
  EXPECT_EQ(*process->wait(), (ExitStatus{true, SIGKILL}));
  EXPECT_FALSE(process->kill());
}

TEST(Process, DestroyingTheHandleNeitherKillsNorWaits) {
  pid_t pid;
  {
    auto process = spawn(shell("sleep 30"));
    ASSERT_TRUE(process);
    pid = process->pid();
  }
  // The child outlives its handle, so the test has to end it and collect it by process id.
  EXPECT_TRUE(is_alive(pid));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Travels through a pipe as raw bytes, so it may hold only plain values, no strings or pointers to
// memory.
struct Sleeper {
  pid_t pid = -1;
  bool alive_after_spawning_thread_ended = false;
};

// In a forked helper: spawn `sleep` (from a short-lived thread when asked), note whether it still
// runs a moment after that thread ended, report both, then end the helper.
Sleeper spawn_sleeper_in_helper(bool guard, bool from_ending_thread) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  pid_t helper = ::fork();
  if (helper == 0) {
    pid_t sleeper = -1;
    auto start = [&] {
      SpawnOptions options;
      options.program = "/bin/sleep";
      options.args = {"30"};
      options.kill_with_parent = guard;
      // In its own session the sleeper is not reached by signals sent to the helper's process
      // group, which leaves the guard as what ends it.
      options.new_session = true;
      auto process = spawn(options);
      sleeper = process ? process->pid() : -1;
    };
    if (from_ending_thread) {
      // On Linux the parent death signal is tied to the thread that started the child, not to the
      // whole process. A guard that ignored this would end the sleeper as soon as this thread
      // finishes.
      std::thread(start).join();
    } else {
      start();
    }
    ::usleep(200 * 1000);
    Sleeper report{sleeper, sleeper > 0 && is_alive(sleeper)};
    (void)!::write(fds[1], &report, sizeof report);
    ::_exit(0);
  }
  ::close(fds[1]);
  Sleeper report;
  // The read waits for the helper's report. The helper is then collected below, so the sleeper's
  // parent is gone by the time this function returns.
  EXPECT_EQ(::read(fds[0], &report, sizeof report), static_cast<ssize_t>(sizeof report));
  ::close(fds[0]);
  ::waitpid(helper, nullptr, 0);
  return report;
}

TEST(Process, GuardedChildDiesWithItsParentEvenWhenTheSpawningThreadEndedEarlier) {
  Sleeper sleeper = spawn_sleeper_in_helper(true, true);
  ASSERT_GT(sleeper.pid, 0);
  EXPECT_TRUE(sleeper.alive_after_spawning_thread_ended);
  // The sleeper would run for 30 seconds by itself, so an end within five comes from the guard.
  EXPECT_TRUE(ends_within_five_seconds(sleeper.pid));
}

TEST(Process, UnguardedChildOutlivesItsParent) {
  Sleeper sleeper = spawn_sleeper_in_helper(false, false);
  ASSERT_GT(sleeper.pid, 0);
  // Gives an unwanted kill time to take effect before the check.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(is_alive(sleeper.pid));
  ::kill(sleeper.pid, SIGKILL);
}

TEST(Process, GuardedSpawnReportsNoGuardError) {
  SpawnOptions options = shell("exit 0");
  options.kill_with_parent = true;
  auto process = spawn(options);
  ASSERT_TRUE(process);
  // guard_error() is separate from the result of spawn(), so a successful start alone does not
  // show that the guard is in place.
  EXPECT_FALSE(process->guard_error().has_value());
  EXPECT_TRUE(process->wait()->success());
}

}  // namespace
}  // namespace qorv::platform
