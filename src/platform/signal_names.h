#pragma once

#include <string>

namespace qorv::platform {

// The signal's abbreviated name with its "SIG" prefix ("SIGSEGV"); "SIG" followed by the number
// for a number the system has no name for (real-time signals among them).
std::string signal_name(int signal_number);

}  // namespace qorv::platform
