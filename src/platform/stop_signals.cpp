#include "platform/stop_signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <sys/syscall.h>
#include <unistd.h>

namespace qorv::platform {
namespace {

std::atomic<int> forward_to{-1};

void forward(int signal_number, siginfo_t* info, void*) {
  if (info && info->si_code == SI_KERNEL) return;
  int saved = errno;
  int pidfd = forward_to.load();
  if (pidfd >= 0) ::syscall(SYS_pidfd_send_signal, pidfd, signal_number, nullptr, 0);
  errno = saved;
}

}  // namespace

void forward_stop_signals_to(const Process& child) {
  forward_to.store(child.pidfd());
  struct sigaction action {};
  action.sa_sigaction = forward;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal_number, &action, nullptr);
}

}  // namespace qorv::platform
