#pragma once

#include <optional>
#include <string>

#include "app/notice.h"

namespace qorv {

// The warning shown after start-up when an earlier update went wrong: in a recovery copy
// (QORV_RECOVERY_INSTALL set, even empty) the failed-restore text; otherwise, after tidying the
// previous-version folders, the unfinished-update text when one was found. None when all is well.
// Failures of the tidying are only logged ("Could not clean previous updates: {}").
std::optional<Notice> prepare_update_notice();

// The notice with its title and warning flag for one of the bodies.
Notice update_interrupted_notice(std::string body);

}  // namespace qorv
