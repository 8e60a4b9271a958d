/*
 * Opens the desktop log once, in a never-deleted TempDir, and rereads its file on each call.
 */
#include "test_log.h"

#include "desktop_log_state.h"
#include "support/temp_dir.h"

namespace qorv::test {

std::string desktop_log_text() {
  static TempDir* folder = [] {
    auto* dir = new TempDir;
    desktop_log().open_in(dir->path());
    return dir;
  }();
  return read_file(folder->path() / "logs" / "desktop.log");
}

}  // namespace qorv::test
