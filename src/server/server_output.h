#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "channel.h"
#include "platform/unique_fd.h"
#include "server/server_records.h"

// The two threads on a running server's output pipes, and the stop at exit.
namespace qorv {

inline constexpr std::size_t recent_line_limit = 40;
// The most of one standard-error line that is kept, logged and shown; the rest of a longer line
// only passes through to this process's standard error, and a mark tells how much was dropped.
inline constexpr std::size_t error_line_limit = 8 * 1024;
// The most of one standard-output line that is read as an announcement: far more than a ready
// line with the longest data folder path needs. The rest of a longer line is dropped and marked.
inline constexpr std::size_t announcement_line_limit = 64 * 1024;
// How long the reader waits for the standard-error pump before it reports the recent output.
inline constexpr std::chrono::seconds pump_wait{2};
// How long a stopping server may take to end its output (and then to exit) before it is killed.
inline constexpr std::chrono::seconds stop_wait{10};

// The server's last standard-error lines, oldest first, without trailing white space.
struct RecentLines {
  std::mutex lock;
  std::deque<std::string> lines;
};
using SharedRecentLines = std::shared_ptr<RecentLines>;

// Disconnects when the standard-error pump has ended; nothing is ever sent on it.
using PumpDoneChannel = OnceChannel<std::monostate>;

// What the standard-output reader holds of the pump's work.
struct RecentOutput {
  PumpDoneChannel::Receiver pump_done;
  SharedRecentLines lines;
};

// Copies each standard-error line to this process's standard error (bytes unchanged), to the
// desktop log ("server: {}") and into the ring of the last 40 lines, until the pipe ends. The
// log and the ring get at most the first 8 KiB of a line, followed by the mark of the rest.
void pump_server_stderr(int stderr_pipe, RecentLines& lines);

// The standard-error pump thread's body: pumps, then releases `done`, which wakes the reader.
void run_stderr_pump(platform::UniqueFd stderr_pipe, SharedRecentLines lines, PumpDoneChannel::Sender done);

// Waits up to 2 seconds for the pump to end, then the ring's lines joined with line feeds.
std::string join_recent_output(RecentOutput& recent);

// The standard-output reader thread's body. Copying lines become ServerProgress; the first other
// line is sent as ServerLine and the rest of the output is read and dropped. When the output ends
// after that line: `closed` is signalled, and unless `stopping` is set `ended` gets the recent
// output. When it ends before any such line: ServerExited with the recent output.
void read_server_stdout(platform::UniqueFd stdout_pipe, ServerOutputChannel::Sender output,
                        RecentOutput recent, StdoutClosedChannel::Sender closed,
                        ServerEndedChannel::Sender ended, StoppingFlag stopping);

// Ends a running server: sets `stopping`, closes its standard input (the request to stop), waits
// up to 10 seconds for its standard output to end and for it to exit, and kills it otherwise.
// True when it ended with exit code 0.
bool stop_server(ServerHandle handle);

}  // namespace qorv
