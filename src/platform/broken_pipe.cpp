/*
 * Adds SIGPIPE to the calling thread's signal mask; SIG_BLOCK keeps signals already blocked.
 */
#include "platform/broken_pipe.h"

#include <csignal>
#include <pthread.h>

namespace qorv::platform {

void block_broken_pipe_signal_on_this_thread() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace qorv::platform
