#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/updates/pending_update.h"

namespace qorv {

class UpdateState;

struct HandOffHooks {
  // Gives up this process's single-instance registration. Called before this exiting process
  // starts another copy of the program, so that the new copy does not hand its launch over to
  // this one.
  std::function<void()> release_instance;
};

// At exit, after the event loop: hands a staged update to its recovery copy, which runs as the
// update helper with the update lock as its standard input, then returns so that the
// application can exit. Does nothing when no update is staged or the state is busy.
// `clean_shutdown`: the loop ended with code 0 and the server stopped cleanly. `data_folder`:
// the data folder the server announced. Main thread only.
void hand_off_update(UpdateState& state, bool clean_shutdown,
                     const std::filesystem::path& data_folder, const HandOffHooks& hooks = {});

// The same for an update already taken out of the state; `app_args` are this process's
// arguments without the program name.
void hand_off_pending(PendingUpdate update, bool clean_shutdown,
                      const std::filesystem::path& data_folder,
                      const std::vector<std::string>& app_args, const HandOffHooks& hooks = {});

// The arguments a restarted version gets: `app_args` without a leading project-file hand-over
// pair ("--import-qorv" and the file), which must not be opened twice.
std::vector<std::string> restart_arguments(const std::vector<std::string>& app_args);

}  // namespace qorv
