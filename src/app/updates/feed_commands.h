#pragma once

#include "app/command_dispatcher.h"

namespace qorv {

// Registers `check_update`, `reserve_update` and `cancel_update`. They use the application's
// managed UpdateState and UpdateTransfers.
void add_update_feed_commands(CommandRegistry& registry);

}  // namespace qorv
