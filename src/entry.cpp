#include "entry.h"

namespace qorv {

int run_entry(int, char**) { return 0; }

}  // namespace qorv
