#pragma once

#include <filesystem>

namespace qorv {

// A folder that is deleted with everything in it when this object goes, unless it has been
// released to stay on disk. Move-only.
class OwnedFolder {
 public:
  OwnedFolder() = default;
  explicit OwnedFolder(std::filesystem::path path) : path_(std::move(path)) {}
  ~OwnedFolder();
  OwnedFolder(OwnedFolder&& other) noexcept;
  OwnedFolder& operator=(OwnedFolder&& other) noexcept;
  OwnedFolder(const OwnedFolder&) = delete;
  OwnedFolder& operator=(const OwnedFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // From now on the folder stays; the path is still known.
  void release() { owned_ = false; }
  bool owned() const { return owned_ && !path_.empty(); }

 private:
  void remove();

  std::filesystem::path path_;
  bool owned_ = true;
};

}  // namespace qorv
