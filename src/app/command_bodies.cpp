#include "app/command_dispatcher.h"
#include "app/updates/feed_commands.h"

namespace qorv {

CommandRegistry make_command_registry() {
  CommandRegistry registry;
  // Each area registers its page commands here, for example:
  //   registry.add("check_update", updates::check_update_command);
  add_update_feed_commands(registry);
  return registry;
}

}  // namespace qorv
