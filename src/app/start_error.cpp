/*
 * Logs before showing the box, so the message is recorded while it waits.
 */
#include "app/start_error.h"

#include "desktop_log.h"
#include "framework/message_box.h"

namespace qorv {

void show_start_error(std::string_view message) {
  log(message);
  framework::show_system_message_box("Quorvane", message);
}

}  // namespace qorv
