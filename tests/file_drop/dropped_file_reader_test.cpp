// Reading a dropped file from real files: limits, non-regular files and system errors.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <utility>

#include <gtest/gtest.h>

#include "file_drop/dropped_file_reader.h"
#include "support/temp_dir.h"

namespace qorv {
namespace {

using test::TempDir;

// Fills the file with the alphabet over and over, so the byte at index i is known in advance:
// index 0 and index 26 are both 'a'.
void write_size(const std::filesystem::path& file, std::size_t size) {
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i) content[i] = char('a' + i % 26);
  test::write_file(file, content);
}

TEST(ReadDroppedBytes, ReadsFilesUpToTheirLimitAndRefusesOneByteMore) {
  TempDir dir;
  write_size(dir / "exact.stl", 16 * 1024 * 1024);
  write_size(dir / "over.stl", 16 * 1024 * 1024 + 1);
  write_size(dir / "sketch.SVG", 300 * 1024);
  test::write_file(dir / "empty.obj", "");

  auto exact = read_dropped_bytes(dir / "exact.stl", false);
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->size(), 16u * 1024 * 1024);
  EXPECT_EQ((*exact)[0], 'a');
  // The last index is 16777215, which leaves 13 when divided by 26, so the last byte is 'n'. A
  // read cut short or padded with zeros would show here.
  EXPECT_EQ(exact->back(), std::uint8_t('a' + (16 * 1024 * 1024 - 1) % 26));
  EXPECT_EQ(read_dropped_bytes(dir / "over.stl", false).error(), "Choose a file up to 16 MiB.");
  EXPECT_EQ(read_dropped_bytes(dir / "sketch.SVG", false).error(), "Choose a file up to 256 KiB.");
  // The same 300 KiB file passes on the catalog, where the limit is 32 MiB and not the 256 KiB for
  // sketches.
  auto on_catalog = read_dropped_bytes(dir / "sketch.SVG", true);
  ASSERT_TRUE(on_catalog) << on_catalog.error();
  EXPECT_EQ(on_catalog->size(), 300u * 1024);
  // An empty file is a successful read of no bytes, not an error.
  auto empty = read_dropped_bytes(dir / "empty.obj", false);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());
}

TEST(ReadDroppedBytes, RefusesKindsThePageDoesNotTakeBeforeLookingAtTheDisk) {
  TempDir dir;
  test::write_file(dir / "notes.txt", "x");
  EXPECT_EQ(read_dropped_bytes(dir / "notes.txt", false).error(),
            "Drop an STL or OBJ mesh, a STEP solid, an SVG or DXF sketch, or a .qorv project.");
  // The kind is checked first: a missing file of another kind gets the same answer.
  EXPECT_EQ(read_dropped_bytes(dir / "missing.txt", false).error(),
            "Drop an STL or OBJ mesh, a STEP solid, an SVG or DXF sketch, or a .qorv project.");
  // On the catalog the extension is not checked, so the text file refused above is read.
  auto catalog = read_dropped_bytes(dir / "notes.txt", true);
  ASSERT_TRUE(catalog);
  EXPECT_EQ(std::string(catalog->begin(), catalog->end()), "x");
}

TEST(ReadDroppedBytes, FoldersLinksAndFifosAreNotRegularFiles) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder.stl");
  test::write_file(dir / "target.stl", "solid");
  // The target is a regular file with an accepted extension, so a refusal here means that the link
  // itself is judged and not followed.
  std::filesystem::create_symlink(dir / "target.stl", dir / "link.stl");
  std::filesystem::create_symlink(dir / "folder.stl", dir / "folder-link.stl");
  // A blocking open of a FIFO for reading waits for a writer. None exists here, so a reader that
  // opened it that way would hang the test.
  ASSERT_EQ(::mkfifo((dir / "pipe.stl").c_str(), 0600), 0);
  // Each name ends in .stl to get past the check of the kind and reach the check of the file type.
  for (const char* name : {"folder.stl", "link.stl", "folder-link.stl", "pipe.stl"}) {
    auto read = read_dropped_bytes(dir / name, false);
    ASSERT_FALSE(read) << name;
    EXPECT_EQ(read.error(), "Drop a regular file.") << name;
  }
  // A device is not a regular file either, so nothing endless is read.
  EXPECT_EQ(read_dropped_bytes("/dev/zero", true).error(), "Drop a regular file.");
}

TEST(ReadDroppedBytes, SystemErrorsAreQuotedWithTheirNumber) {
  TempDir dir;
  EXPECT_EQ(read_dropped_bytes(dir / "missing.stl", false).error(), "No such file or directory (os error 2)");
  test::write_file(dir / "plain", "x");
  // The parent of this path is a plain file, so the system reports error 20 and not the error 2 of
  // a missing file.
  EXPECT_EQ(read_dropped_bytes(dir / "plain" / "under.stl", false).error(), "Not a directory (os error 20)");
  // Root is not held back by permission bits. The skip comes last so that the two checks above
  // still run for root.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads unreadable files";
  test::write_file(dir / "locked.stl", "solid");
  // The temporary folder can still be cleaned up, since removing a file needs rights on its folder
  // and not on the file.
  std::filesystem::permissions(dir / "locked.stl", std::filesystem::perms::none);
  EXPECT_EQ(read_dropped_bytes(dir / "locked.stl", false).error(), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace qorv

namespace qorv {
namespace {

// A destination that changes the file the first time it is told about read bytes, as another
// program writing the file while it is dropped would.
struct ChangingFile {
  // The span handed to the reader points into this vector, so the object has to outlive the read
  // and the vector must not be resized during it.
  std::vector<std::uint8_t> room;
  std::function<void()> change;
  bool changed = false;
  // Both callbacks capture this object by pointer, so it must stay where it is while the
  // destination is in use.
  DropDestination destination() {
    return {[this](std::size_t size) {
              room.resize(size);
              return std::span<std::uint8_t>(room);
            },
            [this](std::size_t) {
              // The flag is set before the change runs, and exchange returns its old value, so
              // later reports leave the file alone.
              if (!std::exchange(changed, true)) change();
            }};
  }
};

// Append mode writes after the current end and keeps the existing bytes. The temporary stream
// closes at the end of the statement, so the bytes are in the file before the reader goes on.
void append_to(const std::filesystem::path& file, std::size_t count) {
  std::ofstream(file, std::ios::app | std::ios::binary) << std::string(count, 'x');
}

TEST(ReadDroppedFileInto, AFileThatChangesWhileItIsReadIsReadAsItEnds) {
  TempDir dir;
  test::write_file(dir / "sketch.svg", std::string(1024, 's'));
  ChangingFile grows{{}, [&] { append_to(dir / "sketch.svg", 2048); }};
  auto grown = read_dropped_file_into(dir / "sketch.svg", false, grows.destination());
  ASSERT_TRUE(grown) << grown.error();
  ASSERT_TRUE(grown->other_size);
  // The file had 1024 bytes when the read began and gained 2048. The total no longer fits the room
  // asked for, so the bytes come back in other_size.
  EXPECT_EQ(grown->other_size->size(), 3072u);
  EXPECT_EQ(grown->other_size->back(), 'x');

  // Past the limit while read: refused, and never more than the limit plus one byte read.
  test::write_file(dir / "plan.dxf", std::string(1024, 'd'));
  // 1 KiB is within the sketch limit when the read starts; the added 300 KiB make 301 KiB, over
  // the 256 KiB allowed. The refusal therefore depends on checking the limit again while reading.
  ChangingFile too_much{{}, [&] { append_to(dir / "plan.dxf", 300 * 1024); }};
  auto refused = read_dropped_file_into(dir / "plan.dxf", false, too_much.destination());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Choose a file up to 256 KiB.");

  // Shorter than when it was opened: the bytes that are there.
  write_size(dir / "part.stl", 5 * 1024 * 1024);
  // The file is cut from 5 MiB to 4 MiB and 100 bytes at the first report, so the read has to end
  // at the new end of the file and not at the size first seen.
  ChangingFile shrinks{{}, [&] { std::filesystem::resize_file(dir / "part.stl", 4 * 1024 * 1024 + 100); }};
  auto shrunk = read_dropped_file_into(dir / "part.stl", false, shrinks.destination());
  ASSERT_TRUE(shrunk) << shrunk.error();
  ASSERT_TRUE(shrunk->other_size);
  EXPECT_EQ(shrunk->other_size->size(), 4u * 1024 * 1024 + 100);

  // Unchanged: the room holds it all, reported as it fills.
  std::vector<std::size_t> reported;
  std::vector<std::uint8_t> room;
  // This reads sketch.svg as the first part of the test left it, so the expected 3072 bytes depend
  // on that part having run.
  auto same = read_dropped_file_into(dir / "sketch.svg", false,
                                     {[&](std::size_t size) {
                                        room.resize(size);
                                        return std::span<std::uint8_t>(room);
                                      },
                                      [&](std::size_t count) { reported.push_back(count); }});
  ASSERT_TRUE(same) << same.error();
  // No other_size means that the bytes are in the caller's room and the size matched the one
  // announced.
  EXPECT_FALSE(same->other_size);
  EXPECT_EQ(reported, std::vector<std::size_t>{3072});
}

}  // namespace
}  // namespace qorv
