#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "app/locked_slot.h"
#include "app/set_once.h"

// The records that the start-up threads, the window, the page commands and the exit path share.
// Each is made once by run_app and shared by reference counting.
namespace qorv {

struct ServerHandle;

// A flag read and written from several threads: `window_shown`, `notices_ready`.
using SharedFlag = std::shared_ptr<std::atomic<bool>>;

// The server's origin URL, set once when the server first announced itself.
using ServerOrigin = SetOnce<std::string>;

// The running server, until the exit path stops it or the watchdog takes it for a restart.
using ServerSlot = LockedSlot<ServerHandle>;

inline SharedFlag make_shared_flag() { return std::make_shared<std::atomic<bool>>(false); }

}  // namespace qorv
