#include "platform/process.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/pipe.h"
#include "platform/spawner_thread.h"

extern char** environ;

namespace qorv::platform {
namespace {

std::vector<std::string>& own_names() {
  static std::vector<std::string> names;
  return names;
}

// Whether the environment entry "NAME=value" sets one of the names of this process's own.
bool is_own_entry(const char* entry) {
  for (const auto& name : own_names()) {
    if (std::strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=') return true;
  }
  return false;
}

// Everything the child needs, prepared before the clone: the child allocates nothing and calls
// no library function that could take a lock, since it shares this process's memory.
struct ChildSetup {
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int sources[3] = {-1, -1, -1};  // descriptor to place at 0, 1, 2; -1 keeps the inherited one
  const char* working_folder = nullptr;
  bool new_session = false;
  bool kill_with_parent = false;
  pid_t parent_pid = 0;
  // Written by the child; read by the parent after the child has called execve or exited.
  int guard_errno = 0;
  int failure_errno = 0;
};

// The kernel's struct sigaction for rt_sigaction(2).
struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  unsigned long mask;
};

// Raw system calls only: the child runs on a borrowed stack in shared memory, where neither
// sanitiser bookkeeping nor library locks are safe.
__attribute__((no_sanitize("address", "undefined"))) [[noreturn]] void fail_child(ChildSetup* setup,
                                                                                   long error) {
  setup->failure_errno = static_cast<int>(-error);
  ::syscall(SYS_exit_group, 127);
  __builtin_unreachable();
}

__attribute__((no_sanitize("address", "undefined"))) long raw(long result) {
  // syscall() returns -1 and sets errno; turn that into the kernel's -errno form.
  return result == -1 ? -static_cast<long>(errno) : result;
}

__attribute__((no_sanitize("address", "undefined"))) int child_main(void* argument) {
  auto* setup = static_cast<ChildSetup*>(argument);

  KernelSigaction default_action{SIG_DFL, 0, nullptr, 0};
  for (int sig = 1; sig <= 64; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    ::syscall(SYS_rt_sigaction, sig, &default_action, nullptr, sizeof(unsigned long));
  }

  if (setup->new_session) ::syscall(SYS_setsid);
  if (setup->kill_with_parent) {
    long r = raw(::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0));
    if (r < 0) {
      setup->guard_errno = static_cast<int>(-r);
    } else if (::syscall(SYS_getppid) != setup->parent_pid) {
      // The parent ended before the guard was armed.
      ::syscall(SYS_exit_group, 127);
    }
  }

  // Move every source above 2 first, so that placing one cannot overwrite another.
  int moved[3] = {-1, -1, -1};
  for (int i = 0; i < 3; ++i) {
    if (setup->sources[i] < 0) continue;
    long r = raw(::syscall(SYS_fcntl, setup->sources[i], F_DUPFD_CLOEXEC, 3));
    if (r < 0) fail_child(setup, r);
    moved[i] = static_cast<int>(r);
  }
  for (int i = 0; i < 3; ++i) {
    if (moved[i] >= 0) {
      long r = raw(::syscall(SYS_dup3, moved[i], i, 0));
      if (r < 0) fail_child(setup, r);
    } else {
      // An inherited handle: make sure it survives the exec (a closed one stays closed).
      ::syscall(SYS_fcntl, i, F_SETFD, 0);
    }
  }
  ::syscall(SYS_close_range, 3u, ~0u, 0u);

  if (setup->working_folder) {
    long r = raw(::syscall(SYS_chdir, setup->working_folder));
    if (r < 0) fail_child(setup, r);
  }

  unsigned long empty_mask = 0;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &empty_mask, nullptr, sizeof empty_mask);
  long r = raw(::syscall(SYS_execve, setup->path, setup->argv, setup->envp));
  fail_child(setup, r);
}

// Clones the child and waits (CLONE_VFORK) until it has called execve or exited.
struct CloneResult {
  pid_t pid = -1;
  int pidfd = -1;
  int clone_errno = 0;
};

CloneResult clone_child(ChildSetup& setup) {
  constexpr std::size_t stack_size = 64 * 1024;
  auto stack = std::make_unique<char[]>(stack_size);
  // The stack grows down; its top must be 16-byte aligned.
  auto top = reinterpret_cast<std::uintptr_t>(stack.get() + stack_size) & ~std::uintptr_t{15};

  // No signal handler of this process may run in the child while it shares our memory.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  CloneResult result;
  result.pid = ::clone(child_main, reinterpret_cast<void*>(top),
                       CLONE_VM | CLONE_VFORK | CLONE_PIDFD | SIGCHLD, &setup, &result.pidfd);
  if (result.pid < 0) result.clone_errno = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return result;
}

ExitStatus status_from(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return ExitStatus{false, info.si_status};
  return ExitStatus{true, info.si_status};
}

// Owned C strings for argv and envp, built before the clone.
struct CStrings {
  std::vector<std::string> storage;
  std::vector<char*> pointers;

  char* const* finish() {
    pointers.clear();
    for (auto& s : storage) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers.data();
  }
};

}  // namespace

std::string ExitStatus::text() const {
  return signaled ? fmt::format("signal {}", value) : fmt::format("exit code: {}", value);
}

std::expected<ExitStatus, SysError> Process::wait() {
  if (status_) return *status_;
  if (!pidfd_) return std::unexpected(SysError{EBADF});
  siginfo_t info{};
  while (::waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED) != 0) {
    if (errno != EINTR) return std::unexpected(SysError::last());
  }
  status_ = status_from(info);
  return *status_;
}

std::expected<std::optional<ExitStatus>, SysError> Process::wait_for(
    std::chrono::milliseconds timeout) {
  if (status_) return status_;
  if (!pidfd_) return std::unexpected(SysError{EBADF});
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd entry{pidfd_.get(), POLLIN, 0};
    int ready = ::poll(&entry, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(SysError::last());
    }
    if (ready == 0) return std::optional<ExitStatus>{};
    auto status = wait();
    if (!status) return std::unexpected(status.error());
    return std::optional<ExitStatus>{*status};
  }
}

std::expected<void, SysError> Process::signal(int signal_number) const {
  if (!pidfd_) return std::unexpected(SysError{EBADF});
  if (::syscall(SYS_pidfd_send_signal, pidfd_.get(), signal_number, nullptr, 0) != 0)
    return std::unexpected(SysError::last());
  return {};
}

std::expected<void, SysError> Process::kill() const { return signal(SIGKILL); }

std::expected<Process, SysError> spawn(const SpawnOptions& options) {
  ChildSetup setup;
  std::string path = options.program.string();
  setup.path = path.c_str();

  CStrings argv;
  argv.storage.push_back(options.arg0.value_or(path));
  argv.storage.insert(argv.storage.end(), options.args.begin(), options.args.end());
  setup.argv = argv.finish();

  CStrings envp;
  if (options.environment) {
    for (const auto& [name, value] : *options.environment) envp.storage.push_back(name + "=" + value);
    setup.envp = envp.finish();
  } else if (own_names().empty()) {
    setup.envp = environ;
  } else {
    for (char** entry = environ; entry && *entry; ++entry)
      if (!is_own_entry(*entry)) envp.storage.emplace_back(*entry);
    setup.envp = envp.finish();
  }

  std::string working_folder;
  if (options.working_folder) {
    working_folder = options.working_folder->string();
    setup.working_folder = working_folder.c_str();
  }
  setup.new_session = options.new_session;
  setup.kill_with_parent = options.kill_with_parent;
  setup.parent_pid = ::getpid();

  // The child's ends stay open here until the child has its copies.
  UniqueFd null_device;
  UniqueFd child_ends[3];
  UniqueFd parent_ends[3];
  const Stdio* handles[3] = {&options.stdin_handle, &options.stdout_handle, &options.stderr_handle};
  for (int i = 0; i < 3; ++i) {
    switch (handles[i]->kind) {
      case Stdio::Kind::inherit:
        break;
      case Stdio::Kind::null:
        if (!null_device) {
          auto opened = open_null_device();
          if (!opened) return std::unexpected(opened.error());
          null_device = std::move(*opened);
        }
        setup.sources[i] = null_device.get();
        break;
      case Stdio::Kind::pipe: {
        auto pipe = make_pipe();
        if (!pipe) return std::unexpected(pipe.error());
        // Standard input: the child reads; output and error: the child writes.
        child_ends[i] = std::move(i == 0 ? pipe->read : pipe->write);
        parent_ends[i] = std::move(i == 0 ? pipe->write : pipe->read);
        setup.sources[i] = child_ends[i].get();
        break;
      }
      case Stdio::Kind::fd:
        if (handles[i]->fd < 0) return std::unexpected(SysError{EBADF});
        setup.sources[i] = handles[i]->fd;
        break;
    }
  }

  CloneResult cloned;
  std::optional<SysError> guard_error;
  if (options.kill_with_parent) {
    auto ran = run_on_spawner_thread([&] { cloned = clone_child(setup); });
    if (!ran) {
      // No spawner thread: spawn from this thread without the guard rather than not at all.
      guard_error = ran.error();
      setup.kill_with_parent = false;
      cloned = clone_child(setup);
    }
  } else {
    cloned = clone_child(setup);
  }
  if (cloned.pid < 0) return std::unexpected(SysError{cloned.clone_errno});

  UniqueFd pidfd(cloned.pidfd);
  if (setup.failure_errno != 0) {
    siginfo_t info{};
    while (::waitid(P_PIDFD, static_cast<id_t>(pidfd.get()), &info, WEXITED) != 0 && errno == EINTR) {
    }
    return std::unexpected(SysError{setup.failure_errno});
  }
  if (setup.guard_errno != 0) guard_error = SysError{setup.guard_errno};

  Process process;
  process.pid_ = cloned.pid;
  process.pidfd_ = std::move(pidfd);
  process.stdin_ = std::move(parent_ends[0]);
  process.stdout_ = std::move(parent_ends[1]);
  process.stderr_ = std::move(parent_ends[2]);
  process.guard_error_ = guard_error;
  return process;
}

std::string own_program_name() {
  // /proc/self/cmdline holds the arguments, each ended by a NUL byte.
  UniqueFd fd(::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC));
  if (!fd) return {};
  std::string first;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return first;
    std::string_view got(buffer, static_cast<std::size_t>(n));
    auto end = got.find('\0');
    first.append(got.substr(0, end));
    if (end != std::string_view::npos) return first;
  }
}

Environment current_environment() {
  Environment out;
  for (char** entry = environ; entry && *entry; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    if (!equals || is_own_entry(*entry)) continue;
    out.emplace_back(std::string(*entry, static_cast<std::size_t>(equals - *entry)), std::string(equals + 1));
  }
  return out;
}

void set_own_environment_value(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
  if (std::find(own_names().begin(), own_names().end(), name) == own_names().end()) own_names().push_back(name);
}

const std::vector<std::string>& own_environment_names() { return own_names(); }

Environment environment_with(Environment base, const Environment& pairs) {
  for (const auto& [name, value] : pairs) {
    auto found = std::find_if(base.begin(), base.end(), [&](const auto& p) { return p.first == name; });
    if (found != base.end()) {
      found->second = value;
    } else {
      base.emplace_back(name, value);
    }
  }
  return base;
}

}  // namespace qorv::platform
