/*
 * Turns system error codes into the kinds callers branch on, and supplies the one shared
 * cancellation text.
 */
#include "app/updates/update_error.h"

#include <cerrno>

namespace qorv {

UpdateError UpdateError::from_sys(platform::SysError error) {
  Kind kind = Kind::Other;
  if (error.code == EEXIST) kind = Kind::AlreadyExists;
  if (error.code == EINTR) kind = Kind::Interrupted;
  return {kind, error.text()};
}

std::string cancelled_error() { return "cancelled"; }

}  // namespace qorv
