/*
 * Drives DesktopLog against real files in a temporary folder, mostly by writing lines, opening the
 * log and reading desktop.log back. Lines written before opening are held in memory and go to the
 * file on opening, or are dropped when opening fails. Once open, the log moves a full file to
 * desktop.1.log and goes on in a new one. The size checks work to the byte, so they compute the
 * length of a line with the same formatter that the log's format tests check. Two tests rely on
 * folder or file permissions and are skipped for root.
 */
#include <filesystem>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "desktop_log_state.h"
#include "support/temp_dir.h"

namespace qorv {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::read_file;
using test::write_file;

// The line feed that ends the text adds no empty last entry: "a\nb\n" gives two lines, so the size
// of the result is the number of lines logged.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The message part of a log line ("... [pid] message").
std::string message_of(const std::string& line) {
  // The first "] " closes the process id, so a later "] " inside the message stays part of it.
  auto pos = line.find("] ");
  return pos == std::string::npos ? line : line.substr(pos + 2);
}

// The length in bytes of the line that `message` becomes in this process.
std::size_t line_length(const std::string& message) {
  // Time 0 will do because the time stamp has a fixed width, but the process id must be the real
  // one, as its number of digits changes the length. The final line feed is counted.
  return format_log_line(0, static_cast<std::uint32_t>(getpid()), message).size();
}

bool running_as_root() { return geteuid() == 0; }

TEST(DesktopLog, HoldsTheFirst256LinesUntilOpenedThenWritesThemInOrder) {
  TempDir dir;
  DesktopLog log;
  // The 44 lines from "early 256" to "early 299" are the ones dropped: a full store keeps the
  // oldest lines and refuses new ones.
  for (int i = 0; i < 300; ++i) log.write("early " + std::to_string(i));
  EXPECT_EQ(log.held_count(), 256u);
  log.open_in(dir.path());
  ASSERT_TRUE(log.is_open());
  EXPECT_EQ(log.held_count(), 0u);
  log.write("after opening");

  const auto lines = lines_of(read_file(dir / "logs/desktop.log"));
  // 256 held lines and one written after opening. This has to stop the test on failure, since the
  // indexing below relies on it.
  ASSERT_EQ(lines.size(), 257u);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(message_of(lines[i]), "early " + std::to_string(i));
  EXPECT_EQ(message_of(lines[256]), "after opening");
}

TEST(DesktopLog, OpeningMovesAFileOfAtLeastOneMebibyteAside) {
  struct Case {
    std::uint64_t existing;
    bool moved;
  };
  // 1,048,576 is 1024 * 1024, so the first two cases sit on either side of the limit: a file
  // exactly that large is moved, one byte less stays.
  for (const Case c : {Case{1'048'576, true}, Case{1'048'575, false}, Case{2'000'000, true}}) {
    SCOPED_TRACE(c.existing);
    TempDir dir;
    const std::string old_content(c.existing, 'x');
    write_file(dir / "logs/desktop.log", old_content);
    DesktopLog log;
    log.open_in(dir.path());
    ASSERT_TRUE(log.is_open());
    if (c.moved) {
      EXPECT_EQ(read_file(dir / "logs/desktop.1.log"), old_content);
      EXPECT_EQ(fs::file_size(dir / "logs/desktop.log"), 0u);
    } else {
      EXPECT_FALSE(fs::exists(dir / "logs/desktop.1.log"));
      EXPECT_EQ(read_file(dir / "logs/desktop.log"), old_content);
    }
  }
}

TEST(DesktopLog, ALineThatWouldPassOneMebibyteStartsANewFile) {
  const std::string message = "the line";
  // The largest existing size that still takes the line. With a four-digit process id the line has
  // 24 + 1 + 6 + 1 + 8 + 1 = 41 bytes, so this is 1,048,576 - 41 = 1,048,535.
  const std::uint64_t fits = DesktopLog::size_limit - line_length(message);
  struct Case {
    std::uint64_t existing;
    bool rotates;
  };
  for (const Case c : {Case{fits, false}, Case{fits + 1, true}}) {
    SCOPED_TRACE(c.existing);
    TempDir dir;
    write_file(dir / "logs/desktop.log", std::string(c.existing, 'x'));
    // Rotation keeps one older file and replaces it, so this content surviving proves that nothing
    // was moved.
    write_file(dir / "logs/desktop.1.log", "older generation");
    DesktopLog log;
    log.open_in(dir.path());
    log.write(message);
    if (c.rotates) {
      // The old file has its former size, so the move came before the write and the line went to
      // the new file only.
      EXPECT_EQ(fs::file_size(dir / "logs/desktop.1.log"), c.existing);
      const auto lines = lines_of(read_file(dir / "logs/desktop.log"));
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(message_of(lines[0]), message);
    } else {
      // Exactly 1 MiB is allowed.
      EXPECT_EQ(fs::file_size(dir / "logs/desktop.log"), DesktopLog::size_limit);
      EXPECT_EQ(read_file(dir / "logs/desktop.1.log"), "older generation");
      // The next line moves it.
      log.write(message);
      EXPECT_EQ(fs::file_size(dir / "logs/desktop.1.log"), DesktopLog::size_limit);
      EXPECT_EQ(fs::file_size(dir / "logs/desktop.log"), line_length(message));
    }
  }
}

TEST(DesktopLog, AnUnwritableLogsFolderDropsTheHeldLinesForGood) {
  if (running_as_root()) GTEST_SKIP() << "root ignores folder permissions; run as an unprivileged user";
  TempDir dir;
  // The folder is made beforehand so that creating the log file is what fails: mode 0555 allows
  // entering and listing it, but no new files.
  fs::create_directories(dir / "logs");
  ::chmod((dir / "logs").c_str(), 0555);
  DesktopLog log;
  log.write("held before");
  log.open_in(dir.path());
  EXPECT_FALSE(log.is_open());
  // Held lines are released even though they reached no file.
  EXPECT_EQ(log.held_count(), 0u);
  EXPECT_FALSE(fs::exists(dir / "logs/desktop.log"));

  // Later lines are held again and a second opening does not try again.
  ::chmod((dir / "logs").c_str(), 0755);
  // The folder is writable again by now, so the second opening could succeed if it were tried; the
  // first failure is remembered.
  log.write("held after");
  EXPECT_EQ(log.held_count(), 1u);
  log.open_in(dir.path());
  EXPECT_FALSE(log.is_open());
  EXPECT_FALSE(fs::exists(dir / "logs/desktop.log"));
}

TEST(DesktopLog, AFailedReopenWhileRotatingClosesTheLog) {
  if (running_as_root()) GTEST_SKIP() << "root ignores file permissions; run as an unprivileged user";
  TempDir dir;
  // Below the limit, so opening leaves the file in place, yet the ten free bytes are fewer than
  // the time stamp alone needs, so any line forces a rotation.
  write_file(dir / "logs/desktop.log", std::string(DesktopLog::size_limit - 10, 'x'));
  DesktopLog log;
  log.open_in(dir.path());
  // Opening must come before the permissions change, otherwise the opening would fail and not the
  // rotation.
  ASSERT_TRUE(log.is_open());
  // Neither the rename nor the reopen can succeed now.
  ::chmod((dir / "logs/desktop.log").c_str(), 0444);
  ::chmod((dir / "logs").c_str(), 0555);
  log.write("does not fit");
  EXPECT_FALSE(log.is_open());
  EXPECT_EQ(log.held_count(), 0u);  // the line that caused the rotation is lost
  log.write("later");
  EXPECT_EQ(log.held_count(), 1u);
  // The unchanged size shows that the line was not appended to the old file past its limit.
  EXPECT_EQ(fs::file_size(dir / "logs/desktop.log"), DesktopLog::size_limit - 10);
}

TEST(DesktopLog, MarksAreLoggedOnceAndSummarised) {
  TempDir dir;
  DesktopLog log;
  // The marks are made before the log is open, so their lines are held like other early lines. A
  // repeated label returns false and keeps its first time, 12 and not 40.
  EXPECT_TRUE(log.mark("main", 12));
  EXPECT_FALSE(log.mark("main", 40));
  EXPECT_TRUE(log.mark("Main", 13));  // labels are case-sensitive
  EXPECT_TRUE(log.mark("server ready", 950));
  log.open_in(dir.path());
  log.write_summary();
  const auto lines = lines_of(read_file(dir / "logs/desktop.log"));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(message_of(lines[0]), "startup main at 12 ms");
  EXPECT_EQ(message_of(lines[1]), "startup Main at 13 ms");
  EXPECT_EQ(message_of(lines[2]), "startup server ready at 950 ms");
  // Spaces separate the entries of the summary, so the one inside "server ready" becomes a hyphen.
  EXPECT_EQ(message_of(lines[3]), "startup summary main=12 Main=13 server-ready=950");
}

// One endless message must not take the file past its cap: a line keeps the first 64 KiB of its
// message and says how much it left out.
TEST(DesktopLog, AnEndlessMessageIsCutSoTheCapHolds) {
  TempDir dir;
  DesktopLog log;
  log.open_in(dir.path());
  // 6 + 3,145,728 = 3,145,734 bytes; with 65,536 kept, the line reports 3,080,198 dropped.
  const std::string endless = "start " + std::string(3 * 1024 * 1024, 'e');
  log.write(endless);
  log.write("after it");
  const auto lines = lines_of(read_file(dir / "logs/desktop.log"));
  ASSERT_EQ(lines.size(), 2u);
  const std::string kept = endless.substr(0, DesktopLog::message_limit);
  EXPECT_EQ(message_of(lines[0]),
            kept + " \xE2\x80\xA6 [" + std::to_string(endless.size() - kept.size()) + " more bytes dropped]");
  EXPECT_EQ(message_of(lines[1]), "after it");
  EXPECT_LT(fs::file_size(dir / "logs/desktop.log"), DesktopLog::size_limit);
  EXPECT_FALSE(fs::exists(dir / "logs/desktop.1.log"));
  // A message of exactly the limit is whole.
  log.write(std::string(DesktopLog::message_limit, 'w'));
  EXPECT_EQ(message_of(lines_of(read_file(dir / "logs/desktop.log")).back()), std::string(DesktopLog::message_limit, 'w'));
}

TEST(DesktopLog, LinesFromManyThreadsStayWhole) {
  TempDir dir;
  DesktopLog log;
  log.open_in(dir.path());
  constexpr int threads = 8;
  constexpr int per_thread = 300;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    // The thread number is captured by value because the loop changes it while workers run; the
    // log can be captured by reference because all workers are joined before it goes away.
    workers.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) log.write(fmt::format("thread {} line {} {}", t, i, std::string(100, 'p')));
    });
  }
  for (auto& worker : workers) worker.join();
  const auto lines = lines_of(read_file(dir / "logs/desktop.log"));
  // 2,400 lines of roughly 150 bytes stay well below 1 MiB, so no rotation moves part of them to
  // the other file.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(threads * per_thread));
  // The next line number expected from each thread. Threads may interleave freely, but each one's
  // own lines must keep their order.
  std::vector<int> next(threads, 0);
  for (const auto& line : lines) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(message_of(line).c_str(), "thread %d line %d", &t, &i), 2) << line;
    ASSERT_TRUE(t >= 0 && t < threads);
    EXPECT_EQ(i, next[t]++) << "lines of one thread out of order";
    // The run of 100 letters at the end would be broken if another thread's text had cut into the
    // line.
    EXPECT_TRUE(line.ends_with(std::string(100, 'p')));
  }
}

}  // namespace
}  // namespace qorv
