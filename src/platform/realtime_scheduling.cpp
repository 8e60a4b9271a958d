#include "platform/realtime_scheduling.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qorv::platform {

void forgo_realtime_scheduling() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &header, sets) != 0) return;
  auto& set = sets[CAP_TO_INDEX(CAP_SYS_NICE)];
  const unsigned mask = CAP_TO_MASK(CAP_SYS_NICE);
  if ((set.effective & mask) == 0) return;
  // Only the effective set: it is all that lets sched_setscheduler succeed, and it is enough.
  set.effective &= ~mask;
  (void)::syscall(SYS_capset, &header, sets);
}

}  // namespace qorv::platform
