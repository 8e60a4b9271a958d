#include "app/command_dispatcher.h"

namespace qorv {

CommandRegistry make_command_registry() {
  CommandRegistry registry;
  // Each area registers its page commands here, for example:
  //   registry.add("check_update", updates::check_update_command);
  return registry;
}

}  // namespace qorv
