#pragma once

#include <string>

namespace qorv::platform {

// A failed system call: the errno value. Its text is the system's own message followed by
// " (os error N)", which is how every user-facing message quotes a system error.
struct SysError {
  int code = 0;

  static SysError last();  // from the calling thread's errno
  std::string text() const;
};

}  // namespace qorv::platform
