#include "platform/stop_signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <sys/syscall.h>
#include <unistd.h>

namespace qorv::platform {
namespace {

std::atomic<int> forward_to{-1};
// A signal that came before the child was known; 0 for none.
std::atomic<int> held{0};

void send_held(int pidfd) {
  int signal_number = held.exchange(0);
  if (signal_number != 0) ::syscall(SYS_pidfd_send_signal, pidfd, signal_number, nullptr, 0);
}

void on_stop_signal(int signal_number, siginfo_t* info, void*) {
  int saved = errno;
  int pidfd = forward_to.load();
  if (pidfd < 0) {
    held.store(signal_number);
    // The child may have been named meanwhile: whoever takes the held signal first sends it.
    pidfd = forward_to.load();
    if (pidfd >= 0) send_held(pidfd);
  } else if (!info || info->si_code != SI_KERNEL) {
    ::syscall(SYS_pidfd_send_signal, pidfd, signal_number, nullptr, 0);
  }
  errno = saved;
}

}  // namespace

void catch_stop_signals() {
  struct sigaction action {};
  action.sa_sigaction = on_stop_signal;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal_number, &action, nullptr);
}

void forward_stop_signals_to(const Process& child) {
  forward_to.store(child.pidfd());
  send_held(child.pidfd());
}

}  // namespace qorv::platform
