// Whole reads of small files: what is read, and what is refused without waiting or growing.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/file_access.h"
#include "support/temp_dir.h"
#include "support/unending_files.h"

namespace qorv::platform {
namespace {

namespace fs = std::filesystem;
using Kind = SmallFileError::Kind;
using test::TempDir;
using test::write_file;

TEST(SmallFile, RegularFilesUpToTheLimitAreReadWhole) {
  TempDir dir;
  write_file(dir / "exact", std::string(100, 'x'));
  write_file(dir / "real" / "settings.json", "{}");
  fs::create_symlink(dir / "real" / "settings.json", dir / "link");
  write_file(dir / "empty", "");
  EXPECT_EQ(read_small_file(dir / "exact", 100), std::string(100, 'x'));
  EXPECT_EQ(read_small_file(dir / "link", 100), "{}");
  EXPECT_EQ(read_small_file(dir / "empty", 100), "");
  // A file that says it is empty but holds more, as the kernel's own files do, is read to its end.
  const auto status = read_small_file("/proc/self/status", 1024 * 1024);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->starts_with("Name:"));
}

TEST(SmallFile, EverythingElseIsRefusedWithoutWaitingOrGrowing) {
  TempDir dir;
  write_file(dir / "large", std::string(101, 'x'));
  fs::create_directories(dir / "folder");
  fs::create_symlink("/dev/zero", dir / "zeros");
  test::UnwrittenFifo fifo(dir / "fifo");
  struct Case {
    fs::path file;
    std::size_t limit;
    Kind kind;
    int code = 0;
  };
  const Case cases[] = {
      {dir / "missing", 100, Kind::system, ENOENT},
      {dir / "large" / "below", 100, Kind::system, ENOTDIR},
      {dir / "folder", 100, Kind::system, EISDIR},
      {dir / "large", 100, Kind::too_large},
      // Grows past its size of 0 while it is read.
      {"/proc/self/status", 64, Kind::too_large},
      {dir / "fifo", 100, Kind::pipe},
      {dir / "zeros", 100, Kind::device},
      {"/dev/null", 100, Kind::device},
  };
  const test::AddressSpaceCeiling ceiling(256 * 1024 * 1024);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto read = read_small_file(c.file, c.limit);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, c.kind);
    EXPECT_EQ(read.error().error.code, c.code);
  }
  EXPECT_FALSE(fifo.reader_was_stuck());
}

}  // namespace
}  // namespace qorv::platform
