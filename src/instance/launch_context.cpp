/*
 * Takes a snapshot of QORV_HOME, the home folder and PATH, in LaunchContext's field order.
 */
#include "instance/launch_context.h"

#include "platform/known_folders.h"

namespace qorv {

LaunchContext capture_launch_context() {
  return {platform::environment_value("QORV_HOME"), platform::home_folder(),
          platform::environment_value("PATH")};
}

}  // namespace qorv
