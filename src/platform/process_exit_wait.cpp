#include "platform/process_exit_wait.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/unique_fd.h"

namespace qorv::platform {

std::expected<ProcessWait, SysError> wait_for_process_exit(unsigned pid,
                                                           std::chrono::milliseconds limit) {
  // No process can have these ids; as with a process that has gone, there is nothing to wait for.
  if (pid == 0 || pid > static_cast<unsigned>(INT_MAX)) return ProcessWait::exited;
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)));
  if (!pidfd) {
    if (errno == ESRCH) return ProcessWait::exited;
    return std::unexpected(SysError::last());
  }
  // The descriptor becomes readable once the process has ended (reaped or not).
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd entry{pidfd.get(), POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(std::max<long long>(0, left.count())));
    if (ready > 0) return ProcessWait::exited;
    if (ready == 0) return ProcessWait::timed_out;
    if (errno != EINTR) return std::unexpected(SysError::last());
  }
}

}  // namespace qorv::platform
