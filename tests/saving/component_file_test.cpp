// A component written into real folders: whole or not at all, with the user's message.
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/saving/save_export.h"
#include "support/temp_dir.h"

namespace qorv {
namespace {

namespace fs = std::filesystem;
using test::names_in;
using test::read_file;
using test::TempDir;
using test::write_file;

// Writes small texts into a temporary folder through write_component_file and reads the folder
// back. A successful call returns the path as a string; a failed one returns a message for the
// user, compared here word for word. After both outcomes the folder is listed, because a leftover
// temporary file would show up as an extra name.
TEST(ComponentFile, WritesExactlyTheTextAndReplacesWhatWasThere) {
  TempDir dir;
  const std::string text = "{\n  \"name\": \"Halter \xC3\xA4\"\n}";
  EXPECT_EQ(write_component_file(dir / "bracket.json", text), (dir / "bracket.json").string());
  EXPECT_EQ(read_file(dir / "bracket.json"), text);
  // The old text is far longer than the new one: writing two bytes over it without cutting the
  // file would leave 998 letters behind.
  write_file(dir / "old.json", std::string(1000, 'o'));
  EXPECT_TRUE(write_component_file(dir / "old.json", "{}").has_value());
  EXPECT_EQ(read_file(dir / "old.json"), "{}");
  // A name as long as a name may be still leaves room for the temporary file beside it.
  const std::string longest(255 - 5, 'n');
  // 250 letters and the five characters of ".json" make 255 bytes, the usual limit for one name on
  // Linux, so a temporary name made by lengthening this one would be refused.
  EXPECT_TRUE(write_component_file(dir / (longest + ".json"), "{}").has_value());
  EXPECT_EQ(read_file(dir / (longest + ".json")), "{}");
  EXPECT_EQ(names_in(dir.path()).size(), 3u);
}

TEST(ComponentFile, FailuresLeaveTheTargetAndNoTemporaryFile) {
  TempDir dir;
  EXPECT_EQ(write_component_file("/", "{}"), std::unexpected(std::string("Choose a file inside a writable folder.")));
  EXPECT_EQ(write_component_file(dir / "gone" / "a.json", "{}"),
            std::unexpected("Could not save " + (dir / "gone" / "a.json").string() + ". Choose an existing folder."));
  // A folder in the target's place.
  write_file(dir / "a.json" / "inside", "x");
  EXPECT_EQ(write_component_file(dir / "a.json", "{}"),
            std::unexpected("Could not save " + (dir / "a.json").string() +
                            ". Check that the folder is writable and the drive has enough free space."));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.json"});

  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
  const fs::path locked = dir / "locked";
  write_file(locked / "a.json", "kept");
  fs::permissions(locked, fs::perms(0555));
  auto written = write_component_file(locked / "a.json", "{}");
  fs::permissions(locked, fs::perms(0755));
  EXPECT_EQ(written, std::unexpected("Could not save " + (locked / "a.json").string() + ". Choose a writable folder."));
  EXPECT_EQ(read_file(locked / "a.json"), "kept");
  EXPECT_EQ(names_in(locked), std::vector<std::string>{"a.json"});

  // A read-only file in a writable folder is refused the same way and keeps its bytes.
  fs::permissions(locked / "a.json", fs::perms(0444));
  EXPECT_EQ(write_component_file(locked / "a.json", "{}"),
            std::unexpected("Could not save " + (locked / "a.json").string() + ". Choose a writable folder."));
  EXPECT_EQ(read_file(locked / "a.json"), "kept");
  EXPECT_EQ(names_in(locked), std::vector<std::string>{"a.json"});
}

}  // namespace
}  // namespace qorv
