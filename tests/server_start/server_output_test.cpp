/*
 * Drives the two readers of server output over real pipes. The pump tests swap descriptor 2 for a
 * pipe, run pump_server_stderr to the end of its input, then compare the copied bytes with the
 * RecentLines ring and the desktop log. The standard-output tests run read_server_stdout on a
 * detached thread, feed it through `input` and observe it only through its channels. Closing the
 * write end is what ends the stream in both groups.
 */
#include "server/server_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/pipe.h"
#include "test_log.h"

namespace qorv {
namespace {

using namespace std::chrono_literals;

// Runs the pump over `input` while this process's standard error goes into a pipe; returns what
// reached standard error. With `reader_gone` nobody reads that pipe.
std::string pump_with_captured_stderr(const std::string& input, RecentLines& lines, bool reader_gone = false) {
  auto source = platform::make_pipe();
  auto captured = platform::make_pipe();
  EXPECT_TRUE(source && captured);
  std::fflush(stderr);
  // Keeps the real standard error so that it can be put back. The swap holds for the whole
  // process, so anything else written to descriptor 2 meanwhile is captured too.
  int saved = ::dup(2);
  ::dup2(captured->write.get(), 2);
  // From here descriptor 2 is the only write end of the pipe. If this one stayed open, the
  // collector would never see the end of the stream.
  captured->write.reset();
  if (reader_gone) captured->read.reset();
  // The thread owns the source's write end, and destroying its closure closes that end, which
  // gives the pump its end of input. Writing on this thread before the pump runs would block once
  // the input exceeds what a pipe holds.
  std::thread writer([&, fd = std::move(source->write)] { (void)platform::write_all(fd.get(), input); });
  // Read while the pump writes: more than a pipe holds may come.
  std::string out;
  std::thread collector([&] {
    if (!captured->read) return;
    std::uint8_t buffer[4096];
    while (auto n = platform::read_some(captured->read.get(), buffer)) {
      if (*n == 0) break;
      out.append(reinterpret_cast<char*>(buffer), *n);
    }
  });
  pump_server_stderr(source->read.get(), lines);
  writer.join();
  // Buffered text has to leave while descriptor 2 is still the pipe. Restoring the descriptor then
  // closes the last write end, so the collector can only be joined after that.
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  collector.join();
  return out;
}

TEST(StderrPump, CopiesBytesUnchangedAndKeepsTrimmedTextLines) {
  (void)test::desktop_log_text();  // open the log before anything is logged
  RecentLines lines;
  const std::string input = "abc\r\nbad \xff byte\n\nlast without line feed";
  EXPECT_EQ(pump_with_captured_stderr(input, lines), input);
  // The kept text loses the carriage return, has the invalid byte 0xFF replaced by U+FFFD (EF BF
  // BD), keeps the empty line and counts the unterminated tail as a line.
  EXPECT_EQ(lines.lines, (std::deque<std::string>{"abc", "bad \xEF\xBF\xBD byte", "", "last without line feed"}));
  std::string log = test::desktop_log_text();
  EXPECT_NE(log.find("server: abc\n"), std::string::npos);
  EXPECT_NE(log.find("server: bad \xEF\xBF\xBD byte\n"), std::string::npos);
  EXPECT_NE(log.find("] server:\n"), std::string::npos);  // the empty line, trimmed by the log
  EXPECT_NE(log.find("server: last without line feed\n"), std::string::npos);
}

TEST(StderrPump, StandardErrorThatNobodyReadsIsNoReasonToStop) {
  RecentLines lines;
  (void)pump_with_captured_stderr("one\ntwo\n", lines, true);
  EXPECT_EQ(lines.lines, (std::deque<std::string>{"one", "two"}));
}

TEST(StderrPump, RingKeepsTheLastFortyLinesAndJoinsThem) {
  std::string input;
  for (int i = 1; i <= 41; ++i) input += "line " + std::to_string(i) + "\n";
  auto lines = std::make_shared<RecentLines>();
  (void)pump_with_captured_stderr(input, *lines);
  ASSERT_EQ(lines->lines.size(), 40u);
  EXPECT_EQ(lines->lines.front(), "line 2");
  EXPECT_EQ(lines->lines.back(), "line 41");

  auto [done_sender, done] = PumpDoneChannel::make();
  done_sender.reset();
  RecentOutput recent{done, lines};
  std::string joined = join_recent_output(recent);
  // Forty lines have 39 separators: no line feed follows the last one.
  EXPECT_EQ(std::count(joined.begin(), joined.end(), '\n'), 39);
  EXPECT_TRUE(joined.starts_with("line 2\nline 3\n"));
  EXPECT_TRUE(joined.ends_with("\nline 41"));
  // The ring is not emptied by joining.
  EXPECT_EQ(join_recent_output(recent), joined);
}

// A 3 MB line without a single line feed: every byte still reaches this process's standard
// error, but the log and the ring keep only its first 8 KiB, marked with what was dropped.
TEST(StderrPump, AnEndlessLineIsKeptAndLoggedOnlyInPart) {
  (void)test::desktop_log_text();
  RecentLines lines;
  const std::string endless = "endless " + std::string(3 * 1024 * 1024, 'x') + " \xE2\x82\xAC tail";
  const std::string input = "before\n" + endless + "\nafter\n";
  EXPECT_EQ(pump_with_captured_stderr(input, lines), input);
  const std::string kept = endless.substr(0, error_line_limit);
  // The mark counts bytes: 8 for "endless ", 3145728 for the x's and 9 for the tail make 3145745,
  // so a limit of 8192 leaves 3137553 dropped.
  const std::string marked =
      kept + " \xE2\x80\xA6 [" + std::to_string(endless.size() - kept.size()) + " more bytes dropped]";
  EXPECT_EQ(lines.lines, (std::deque<std::string>{"before", marked, "after"}));
  std::string log = test::desktop_log_text();
  EXPECT_NE(log.find("server: " + marked + "\n"), std::string::npos);
  EXPECT_NE(log.find("server: after\n"), std::string::npos);
  // The log is shared by the tests of this program and may hold their lines too; the bound only
  // has to show that the 3 MB line was not logged whole.
  EXPECT_LT(log.size(), 1024u * 1024u);
}

// The standard-output reader on a pipe the test writes into.
struct Reader {
  platform::UniqueFd input;
  ServerOutputChannel::Receiver output;
  StdoutClosedChannel::Receiver closed;
  ServerEndedChannel::Receiver ended;
  StoppingFlag stopping = std::make_shared<std::atomic<bool>>(false);

  // `error_lines` fills the ring in advance, so a test knows which recent output the reader must
  // report.
  explicit Reader(std::deque<std::string> error_lines = {}) {
    auto pipe = platform::make_pipe();
    input = std::move(pipe->write);
    auto [output_sender, output_receiver] = ServerOutputChannel::make();
    auto [closed_sender, closed_receiver] = StdoutClosedChannel::make();
    auto [ended_sender, ended_receiver] = ServerEndedChannel::make();
    output = std::move(output_receiver);
    closed = closed_receiver;
    ended = ended_receiver;
    auto lines = std::make_shared<RecentLines>();
    lines->lines = std::move(error_lines);
    auto [done_sender, done] = PumpDoneChannel::make();
    done_sender.reset();  // the pump has ended
    // The thread may be detached because it holds nothing that refers to this object: descriptor
    // and senders are moved in, the rest is shared. Moving the senders also matters to the tests,
    // since a disconnection then means that the reader itself let go of them.
    std::thread(read_server_stdout, std::move(pipe->read), std::move(output_sender), RecentOutput{done, lines},
                std::move(closed_sender), std::move(ended_sender), stopping)
        .detach();
  }
  void write(const std::string& text) { ASSERT_TRUE(platform::write_all(input.get(), text)); }
};

TEST(StdoutReader, CopyingLinesThenTheFirstLineThenTheEndIsReported) {
  Reader reader({"first error", "second error"});
  reader.write("{\"quorvane\":\"copying\"}\n{\"quorvane\":\"copying\",\"n\":2}\r\n");
  reader.write("{\"quorvane\":\"ready\"}\n{\"quorvane\":\"ready\",\"second\":true}\nmore \xff\n");
  auto first = reader.output.receive_for(5s);
  auto second = reader.output.receive_for(5s);
  auto third = reader.output.receive_for(5s);
  ASSERT_TRUE(first && second && third);
  EXPECT_TRUE(std::holds_alternative<ServerProgress>(*first));
  EXPECT_TRUE(std::holds_alternative<ServerProgress>(*second));
  ASSERT_TRUE(std::holds_alternative<ServerLine>(*third));
  // The first line that is not a copying message is handed over with its line feed.
  EXPECT_EQ(std::get<ServerLine>(*third).text, "{\"quorvane\":\"ready\"}\n");
  // Nothing is signalled while the output stays open.
  EXPECT_EQ(reader.closed.receive_for(100ms).error(), ReceiveFailure::timed_out);
  reader.input.reset();
  EXPECT_TRUE(reader.closed.receive_for(5s));
  EXPECT_EQ(reader.ended.receive_for(5s).value_or("none"), "first error\nsecond error");
  // The second ready line is never an announcement: the channel only disconnects.
  EXPECT_EQ(reader.output.receive_for(5s).error(), ReceiveFailure::disconnected);
}

TEST(StdoutReader, EndWhileStoppingIsNotReportedAsUnexpected) {
  Reader reader({"an error"});
  reader.write("{\"quorvane\":\"ready\"}\n");
  ASSERT_TRUE(reader.output.receive_for(5s));
  // The flag is set before the pipe is closed, so the reader finds it when it reaches the end.
  // `closed` is still signalled, but the `ended` sender is dropped without a value.
  reader.stopping->store(true);
  reader.input.reset();
  EXPECT_TRUE(reader.closed.receive_for(5s));
  EXPECT_EQ(reader.ended.receive_for(5s).error(), ReceiveFailure::disconnected);
}

TEST(StdoutReader, OutputEndingBeforeAnyLineIsExitedWithTheRecentOutput) {
  Reader reader({"Error: listen EADDRINUSE"});
  reader.write("{\"quorvane\":\"copying\"}\n");
  reader.input.reset();
  auto progress = reader.output.receive_for(5s);
  auto exited = reader.output.receive_for(5s);
  ASSERT_TRUE(progress && exited);
  EXPECT_TRUE(std::holds_alternative<ServerProgress>(*progress));
  ASSERT_TRUE(std::holds_alternative<ServerExited>(*exited));
  EXPECT_EQ(std::get<ServerExited>(*exited).recent_output, "Error: listen EADDRINUSE");
  // Without a first line the exit is reported on the output channel alone; both other channels
  // only disconnect.
  EXPECT_EQ(reader.closed.receive_for(5s).error(), ReceiveFailure::disconnected);
  EXPECT_EQ(reader.ended.receive_for(5s).error(), ReceiveFailure::disconnected);
}

// A first line far longer than any announcement is no announcement: it is reported cut, with the
// mark of what was dropped, and the reader reads on.
TEST(StdoutReader, AnEndlessFirstLineIsReportedCut) {
  Reader reader;
  // Whole, this line would be a valid copying message. Cut at the limit it must come out as a
  // ServerLine, not as progress.
  const std::string endless = "{\"quorvane\":\"copying\",\"pad\":\"" + std::string(1024 * 1024, 'p');
  std::thread writer([&] {
    reader.write(endless);
    reader.write("\"}\nnext\n");
    reader.input.reset();
  });
  auto line = reader.output.receive_for(10s);
  writer.join();
  ASSERT_TRUE(line && std::holds_alternative<ServerLine>(*line));
  const std::size_t dropped = endless.size() + 2 - announcement_line_limit;  // with the closing '"}
  EXPECT_EQ(std::get<ServerLine>(*line).text, endless.substr(0, announcement_line_limit) + " \xE2\x80\xA6 [" +
                                                  std::to_string(dropped) + " more bytes dropped]");
  EXPECT_TRUE(reader.closed.receive_for(5s));
}

TEST(StdoutReader, LastLineWithoutLineFeedIsStillALine) {
  Reader reader;
  reader.write("no line feed");
  reader.input.reset();
  auto line = reader.output.receive_for(5s);
  ASSERT_TRUE(line && std::holds_alternative<ServerLine>(*line));
  // The end of input completes the line, and no line feed is added to it.
  EXPECT_EQ(std::get<ServerLine>(*line).text, "no line feed");
}

}  // namespace
}  // namespace qorv
