#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/process.h"
#include "server/server_records.h"

// Starting the embedded server: the windowed command, the spawn with its kill-with-the-program
// guard, the one re-unpack of a copy that will not run, the output threads and the wait for the
// ready announcement. start_server is the first start; the watchdog's restart uses launch_server.
namespace qorv {

inline constexpr std::uint16_t default_server_port = 4820;
inline constexpr std::string_view probe_address = "127.0.0.1";
// The longest wait for each message of the standard-output reader.
inline constexpr std::chrono::seconds announcement_wait{60};
// The longest wait for each message after a failed start.
inline constexpr std::chrono::seconds drain_wait{2};

inline constexpr std::string_view port_in_use_message =
    "The Quorvane server port is in use. Close the other server or start Quorvane with --port 4900.";

// The first start, on the server-start thread: port probe, the unpack thread's copy, the
// canonical data folder, then launch_server. A failure is the message for the user.
std::expected<StartedServer, std::string> start_server(ServerStart start);

// The environment a server starts from: this process's, without the names the program itself
// sets for the server (every "QORV_" name), so values inherited from whoever started this
// program never reach the server; then `pairs` in order.
platform::Environment server_environment_with(const platform::Environment& pairs);

// The windowed command: the copy with "--desktop" and the arguments, the environment added to the
// inherited one, all three standard handles piped, in its own session.
platform::SpawnOptions build_server_command(const std::vector<std::string>& arguments,
                                            const platform::Environment& environment,
                                            const ServerCopy& copy);

// Spawns with the guard that kills the server when this program ends. A guard that cannot be set
// up is logged and does not fail the spawn.
std::expected<platform::Process, platform::SysError> spawn_in_job(platform::SpawnOptions command);

// Spawns the copy; when that fails and the copy is cached, unpacks it once more (the copy then
// holds the new file) and tries again. A failure is "Could not run {}: {}" with the first
// spawn's error.
std::expected<platform::Process, std::string> spawn_server_copy(
    ServerCopy& copy, const std::function<platform::SpawnOptions()>& build_command);

// The copy path's display text.
std::string display_path(const ServerCopy& copy);

struct ReadyTimedOut {};
struct ReadyDisconnected {};
using ReadyWait = std::variant<ServerLine, ServerExited, ReadyTimedOut, ReadyDisconnected>;

// Waits for the next ServerLine or ServerExited, up to 60 seconds for each message: every
// ServerProgress starts a new wait (the first one marks "server copying the earlier data folder").
ReadyWait wait_ready(ServerOutputChannel::Receiver& output);

struct LaunchedServer {
  ServerHandle handle;
  ServerAnnouncement announcement;
};

// Spawns the copy with the arguments, starts the two output threads (the reader reports an
// unexpected end on `ended`), waits for the ready announcement and checks its data folder against
// `canonical_data`. The handle keeps the copy, with its hold. On failure the server is killed (unless it ended by itself) and the message
// carries the server's recent output.
std::expected<LaunchedServer, std::string> launch_server(ServerCopy copy,
                                                         const std::vector<std::string>& arguments,
                                                         const platform::Environment& environment,
                                                         const std::filesystem::path& canonical_data,
                                                         ServerEndedChannel::Sender ended);

// True when the server's recent standard-error output tells of a port in use.
bool reads_as_port_in_use(std::string_view recent_output);

}  // namespace qorv
