/*
 * Exercises byte-to-hex output, hashing through an open descriptor and renaming with repeated
 * attempts, all on real files in a fresh temporary folder. The hashing tests open the descriptor
 * themselves and hand it over, so its position and its staying open are part of what they check.
 * The rename tests measure elapsed time, because from outside the number of attempts shows only
 * through the waits between them.
 */
#include "file_helpers.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace qorv {
namespace {

using test::TempDir;
using test::read_file;
using test::write_file;

TEST(HexDigest, WritesEachByteAsTwoLowerCaseDigits) {
  std::array<std::uint8_t, 32> zeros{};
  EXPECT_EQ(hex_digest(zeros), std::string(64, '0'));

  std::array<std::uint8_t, 32> mixed{};
  // 10 must become "0a", with its leading zero, and 255 "ff" in lower case. The last byte gives
  // "5c" after the "00" of the byte before it.
  mixed[0] = 10;
  mixed[1] = 255;
  mixed[31] = 0x5c;
  const std::string text = hex_digest(mixed);
  ASSERT_EQ(text.size(), 64u);
  EXPECT_TRUE(text.starts_with("0aff00"));
  EXPECT_TRUE(text.ends_with("005c"));
}

struct Sha256Case {
  std::string content;
  off_t start;  // where the descriptor stands when hashing begins
  std::string digest;
};

TEST(Sha256File, HashesFromTheCurrentPositionToTheEnd) {
  const std::string empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  const std::vector<Sha256Case> cases = {
      {"", 0, empty},
      {"abc", 0, abc},
      {"abc", 3, empty},      // already at the end
      {"xyzabc", 3, abc},     // only the rest is hashed
      // One million "a": many 64 KiB blocks and a short last one.
      {std::string(1'000'000, 'a'), 0, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.content.size() << " bytes from " << c.start);
    // The same file is written again for every case, so the old content has to be replaced, or the
    // digest would cover both.
    write_file(dir / "file", c.content);
    int fd = ::open((dir / "file").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::lseek(fd, c.start, SEEK_SET), c.start);
    auto digest = sha256_file(fd);
    ASSERT_TRUE(digest.has_value()) << digest.error().text();
    EXPECT_EQ(*digest, c.digest);
    // The descriptor is left open, at the end.
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), static_cast<off_t>(c.content.size()));
    ::close(fd);
  }
}

TEST(Sha256File, ReportsTheReadError) {
  TempDir dir;
  // A directory can be opened for reading, but read() on it fails with EISDIR, which gives a
  // dependable read error without special permissions.
  int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto digest = sha256_file(fd);
  ::close(fd);
  ASSERT_FALSE(digest.has_value());
  EXPECT_EQ(digest.error().code, EISDIR);
  // 21 is the number of EISDIR on Linux; the text has to end with the system's number.
  EXPECT_TRUE(digest.error().text().ends_with(" (os error 21)")) << digest.error().text();
}

TEST(RenameWithRetries, ReplacesTheTarget) {
  TempDir dir;
  write_file(dir / "new", "fresh");
  write_file(dir / "target", "stale");
  ASSERT_TRUE(rename_with_retries(dir / "new", dir / "target").has_value());
  EXPECT_EQ(read_file(dir / "target"), "fresh");
  EXPECT_FALSE(std::filesystem::exists(dir / "new"));
}

TEST(RenameWithRetries, GivesUpAfterSixAttemptsWithTheLastError) {
  TempDir dir;
  const auto start = std::chrono::steady_clock::now();
  // The source never exists, so every attempt fails with ENOENT and all the waits take place, 750
  // ms in sum. Only a lower bound is checked, since a busy machine may take longer.
  auto result = rename_with_retries(dir / "missing", dir / "target");
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, ENOENT);
  // Five waits of 50, 100, 150, 200 and 250 ms lie between the six attempts.
  EXPECT_GE(waited, std::chrono::milliseconds(750));
}

TEST(RenameWithRetries, SucceedsWhenTheSourceAppearsDuringTheRetries) {
  TempDir dir;
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    write_file(dir / "staging", "content");
    // Within one folder a rename is atomic, so the retrying call sees either no source or the
    // complete file, never a half-written one.
    std::filesystem::rename(dir / "staging", dir / "late.tmp");  // appears whole
  });
  const auto start = std::chrono::steady_clock::now();
  auto result = rename_with_retries(dir / "late.tmp", dir / "late");
  const auto waited = std::chrono::steady_clock::now() - start;
  // The join comes before the assertions: an ASSERT that returned with the thread still joinable
  // would end the whole test program.
  writer.join();
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(read_file(dir / "late"), "content");
  // The source came after 100 ms, so the first two attempts failed and the third came after
  // waits of 50 and 100 ms.
  EXPECT_GE(waited, std::chrono::milliseconds(150));
}

}  // namespace
}  // namespace qorv
