/*
 * Checks how single lines of server output are read as JSON announcements: one function tells
 * whether a line says copying, the other turns a ready line into an origin and a canonical data
 * folder or refuses it. Lines are built as text, so malformed ones can be tried too. The folder
 * checks touch the real file system, which is why those tests make temporary folders and links.
 */
#include "server/announcement.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace qorv {
namespace {

// The whole line must be one JSON object whose quorvane value is exactly "copying". Further keys,
// spaces and either line ending are accepted, while text after the object is not.
TEST(Announcement, CopyingLines) {
  struct Case {
    std::string line;
    bool copying;
  } cases[] = {
      {"{\"quorvane\":\"copying\"}\n", true},
      {"{\"quorvane\":\"copying\",\"entry\":\"x\"}\r\n", true},
      {"  {\"quorvane\" : \"copying\"}  ", true},
      {"{\"quorvane\":\"Copying\"}\n", false},
      {"{\"quorvane\":true}\n", false},
      {"\"copying\"\n", false},
      {"[\"quorvane\",\"copying\"]\n", false},
      {"{\"quorvane\":\"copying\"} trailing\n", false},
      {"{\"quorvane\":\"ready\"}\n", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_copying_announcement(c.line), c.copying) << c.line;
}

// Takes raw JSON pieces, so strings bring their own quotes and a test can pass 4900 or null
// instead. Nothing is escaped, and extra must begin with a comma.
std::string ready_line(const std::string& origin_json, const std::string& data_json,
                       const std::string& extra = "") {
  return "{\"quorvane\":\"ready\",\"origin\":" + origin_json + ",\"data\":" + data_json + extra + "}\n";
}

TEST(Announcement, AcceptedReadyLineGivesTheOriginAndTheCanonicalFolder) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "real");
  std::filesystem::create_directory_symlink(dir / "real", dir / "link");
  auto canonical = std::filesystem::canonical(dir / "real");

  // The folder is spelled link/../link. The link leads to real, whose parent is the temporary
  // folder, so the path ends at real again and must come back in canonical form. The unknown keys
  // must not matter.
  auto accepted = parse_ready_announcement(
      ready_line("\"http://127.0.0.1:4900\"", "\"" + (dir / "link" / "..").string() + "/link\"",
                 ",\"mcp\":{\"x\":1},\"project\":null"));
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->origin, "http://127.0.0.1:4900");
  EXPECT_EQ(accepted->data, canonical);

  EXPECT_TRUE(parse_ready_announcement(ready_line("\"https://localhost/\"", "\"" + canonical.string() + "\"")));
}

// The folder and origin here are acceptable by themselves, so where one is paired with a bad
// partner, the refusal must come from that partner.
TEST(Announcement, RefusedReadyLines) {
  test::TempDir dir;
  const std::string folder = "\"" + dir.path().string() + "\"";
  const std::string origin = "\"http://127.0.0.1:4900\"";
  std::string cases[] = {
      ready_line("\"ftp://127.0.0.1:21\"", folder),
      ready_line("\"/relative/origin\"", folder),
      ready_line("\"not a url\"", folder),
      ready_line("4900", folder),
      ready_line(origin, "\"relative/folder\""),
      ready_line(origin, "\"" + (dir / "missing").string() + "\""),
      ready_line(origin, "null"),
      "{\"quorvane\":\"Ready\",\"origin\":" + origin + ",\"data\":" + folder + "}\n",
      "{\"origin\":" + origin + ",\"data\":" + folder + "}\n",
      "{\"quorvane\":\"ready\",\"data\":" + folder + "}\n",
      "[\"quorvane\",\"ready\"]\n",
      "Listening on http://127.0.0.1:4900\n",
  };
  for (const auto& line : cases) EXPECT_FALSE(parse_ready_announcement(line)) << line;
}

}  // namespace
}  // namespace qorv
