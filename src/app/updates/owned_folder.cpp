/*
 * Deletes an owned folder with its contents when the object goes; a move passes that duty on and
 * clears the source's path.
 */
#include "app/updates/owned_folder.h"

#include <system_error>

namespace qorv {

OwnedFolder::~OwnedFolder() { remove(); }

OwnedFolder::OwnedFolder(OwnedFolder&& other) noexcept
    : path_(std::move(other.path_)), owned_(other.owned_) {
  other.path_.clear();
}

OwnedFolder& OwnedFolder::operator=(OwnedFolder&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    owned_ = other.owned_;
    other.path_.clear();
  }
  return *this;
}

void OwnedFolder::remove() {
  if (!owned()) return;
  // Removal errors are dropped, as the destructor also comes through here.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  path_.clear();
}

}  // namespace qorv
