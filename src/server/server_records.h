#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "channel.h"
#include "platform/process.h"
#include "platform/unique_fd.h"
#include "server/unpack_thread.h"

// The records that the server start, the output threads, the start-up continuation, the watchdog
// and the exit path pass between them.
namespace qorv {

// Messages of the standard-output reader to the thread that waits for the announcement.
struct ServerProgress {};  // a copying line came
struct ServerLine {
  std::string text;  // the first line that was no copying line, line end included, UTF-8
};
struct ServerExited {
  std::string recent_output;  // standard output ended before any such line
};
using ServerOutput = std::variant<ServerProgress, ServerLine, ServerExited>;
using ServerOutputChannel = Channel<ServerOutput>;

// Signalled once the server's standard output has ended after its first line.
using StdoutClosedChannel = OnceChannel<std::monostate>;
// Carries the recent standard-error output when the server's standard output ended while nobody
// was stopping it. Each start (the first and every restart) has its own.
using ServerEndedChannel = OnceChannel<std::string>;

// Set when the program itself ends the server, so its end is not reported as unexpected.
using StoppingFlag = std::shared_ptr<std::atomic<bool>>;

// What the setup hook hands to start_server.
struct ServerStart {
  ServerEndedChannel::Sender ended;
  // The command-line arguments that remain after the program entry took its own.
  std::vector<std::string> arguments;
  // The data folder as chosen, not yet canonical.
  std::filesystem::path data;
  // server_environment, then QORV_SAVE_TOKEN when there is a save token.
  platform::Environment environment;
  UnpackThread unpack_thread;
};

// An accepted ready announcement.
struct ServerAnnouncement {
  std::string origin;           // an absolute "http" or "https" URL, as announced
  std::filesystem::path data;   // the announced data folder, canonical
};

// One running server, kept in `server_slot` until it is stopped or taken for a restart.
struct ServerHandle {
  platform::Process process;  // its standard output and error belong to the output threads
  ServerCopy copy;
  platform::UniqueFd stdin_pipe;  // the writing end of its standard input, held open
  StdoutClosedChannel::Receiver stdout_closed;
  std::filesystem::path data;  // the canonical data folder the announcement was compared with
  StoppingFlag stopping;
};

// The result of a successful start.
struct StartedServer {
  ServerHandle handle;
  ServerAnnouncement announcement;
  // What followed "--desktop": the start's arguments, then "--port" "0" when the probe added it.
  std::vector<std::string> arguments;
  platform::Environment environment;  // the start's, unchanged
};

}  // namespace qorv
