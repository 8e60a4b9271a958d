/*
 * Follows a running server through its two output pipes and ends it on request. The standard-error
 * pump fills a locked ring of recent lines, while the standard-output reader forwards the
 * announcement and then waits for that pipe to end. The reader joins the ring's lines only after
 * waiting for the pump's done channel, so that the last error lines have time to arrive.
 * stop_server shares the stopping flag with the reader and waits on the channel the reader
 * signals.
 */
#include "server/server_output.h"

#include <cstdio>

#include <fmt/format.h>

#include "desktop_log.h"
#include "platform/broken_pipe.h"
#include "server/announcement.h"
#include "server/line_reader.h"
#include "text.h"

namespace qorv {

void pump_server_stderr(int stderr_pipe, RecentLines& lines) {
  // This process's standard error may be a pipe whose reader has gone.
  platform::block_broken_pipe_signal_on_this_thread();
  LineReader reader(stderr_pipe, error_line_limit);
  // stdio's stream lock keeps a line whole among other writers (a line over the limit comes in
  // parts); a missing or failing standard error is ignored.
  auto copy = [](std::string_view bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stderr); };
  while (auto line = reader.next_line(copy)) {
    std::fflush(stderr);
    std::string text(trim_trailing_whitespace(lossy_utf8(line->bytes)));
    if (line->dropped > 0) text += dropped_bytes_mark(line->dropped);
    log(fmt::format("server: {}", text));
    // Taken after the log call, so a thread joining the lines does not wait for logging.
    std::lock_guard guard(lines.lock);
    if (lines.lines.size() == recent_line_limit) lines.lines.pop_front();
    lines.lines.push_back(std::move(text));
  }
}

void run_stderr_pump(platform::UniqueFd stderr_pipe, SharedRecentLines lines, PumpDoneChannel::Sender done) {
  pump_server_stderr(stderr_pipe.get(), *lines);
  done.reset();
}

std::string join_recent_output(RecentOutput& recent) {
  (void)recent.pump_done.receive_for(pump_wait);
  std::lock_guard guard(recent.lines->lock);
  std::string joined;
  const auto& lines = recent.lines->lines;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += lines[i];
  }
  return joined;
}

void read_server_stdout(platform::UniqueFd stdout_pipe, ServerOutputChannel::Sender output,
                        RecentOutput recent, StdoutClosedChannel::Sender closed,
                        ServerEndedChannel::Sender ended, StoppingFlag stopping) {
  LineReader reader(stdout_pipe.get(), announcement_line_limit);
  while (auto read = reader.next_line()) {
    std::string line = lossy_utf8(read->bytes);
    if (read->dropped > 0) line += dropped_bytes_mark(read->dropped);
    // A shortened line is not taken as progress, even if its beginning would match; it goes on as
    // the first line.
    if (read->dropped == 0 && is_copying_announcement(line)) {
      output.send(ServerProgress{});
      continue;
    }
    output.send(ServerLine{std::move(line)});
    // Reading on keeps the server from blocking on a full pipe, and returns only when reading
    // ends, which is what `closed` reports.
    reader.drain();
    closed.send(std::monostate{});
    if (!stopping->load()) ended.send(join_recent_output(recent));
    return;
  }
  output.send(ServerExited{join_recent_output(recent)});
}

bool stop_server(ServerHandle handle) {
  // Set before the input closes: the server may end at once, and the reader checks the flag as
  // soon as the output has ended.
  handle.stopping->store(true);
  handle.stdin_pipe.reset();
  auto deadline = std::chrono::steady_clock::now() + stop_wait;
  bool output_ended = handle.stdout_closed.receive_for(stop_wait).has_value();
  bool exited = false;
  if (output_ended) {
    // A server that ended its output but keeps running gets the rest of the same 10 seconds.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // If the output took 7 seconds to end, 3 are left for the exit; a deadline already passed
    // becomes a wait of zero.
    auto status = handle.process.wait_for(std::max(left, std::chrono::milliseconds(0)));
    exited = status && status->has_value();
  }
  if (!exited) (void)handle.process.kill();
  auto status = handle.process.wait();
  return status && status->success();
}

}  // namespace qorv
