#include "platform/signal_names.h"

#include <cstring>

#include <fmt/format.h>

namespace qorv::platform {

std::string signal_name(int signal_number) {
  // sigabbrev_np gives the name without its prefix, or null for an unnamed number.
  if (const char* name = ::sigabbrev_np(signal_number)) return fmt::format("SIG{}", name);
  return fmt::format("SIG{}", signal_number);
}

}  // namespace qorv::platform
