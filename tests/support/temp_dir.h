#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qorv::test {

// A fresh folder under the system's temporary folder, removed (with everything in it) on
// destruction. Read-only subfolders are made writable again first so removal cannot fail.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& child) const { return path_ / child; }

 private:
  std::filesystem::path path_;
};

// Writes `content` to `file` (creating missing parents), replacing what was there.
void write_file(const std::filesystem::path& file, const std::string& content);
// The whole content of `file`; empty when it cannot be read.
std::string read_file(const std::filesystem::path& file);
// The names of the entries of `folder`, sorted; empty when it cannot be read.
std::vector<std::string> names_in(const std::filesystem::path& folder);

// Sets (or, with no value, unsets) an environment variable for the lifetime of the object and
// restores the earlier state afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_value_ = false;
  std::string old_value_;
};

}  // namespace qorv::test
