#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/shared_state.h"

namespace qorv {

// What the export commands need to reach the server: the save token the server was started with
// (none when no random bytes could be had) and the server's origin once it is known. Neither
// changes while commands run.
struct Saving {
  std::optional<std::string> save_token;
  std::shared_ptr<ServerOrigin> server_origin;
};

}  // namespace qorv
