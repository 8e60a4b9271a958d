#include "server/server_restart.h"

#include <chrono>

#include "app/window/url_origin.h"
#include "server/restart_plan.h"
#include "server/server_copy.h"
#include "server/server_output.h"
#include "server/server_start.h"

namespace qorv {

namespace {

// How long the old server may take to end after its output closed before it is ended like a
// stopped server: a server that closed its output but kept running would otherwise hold the
// restart (and its port) for ever.
constexpr std::chrono::seconds old_server_grace{10};

std::expected<void, std::string> wait_for_old_server(ServerHandle& old) {
  auto ended = old.process.wait_for(old_server_grace);
  if (!ended) return std::unexpected(ended.error().text());
  if (*ended) return {};
  old.stdin_pipe.reset();
  (void)old.process.kill();
  auto killed = old.process.wait();
  if (!killed) return std::unexpected(killed.error().text());
  return {};
}

}  // namespace

std::expected<ServerHandle, std::string> restart_server(ServerHandle old, const std::vector<std::string>& arguments,
                                                        const platform::Environment& environment,
                                                        const std::string& old_origin,
                                                        ServerEndedChannel::Sender ended) {
  std::optional<std::uint16_t> port;
  if (auto parts = parse_url(old_origin)) port = restart_port(parts->scheme, parts->port);
  const std::vector<std::string> restart_args = restart_arguments(arguments, port);

  if (auto waited = wait_for_old_server(old); !waited) return std::unexpected(waited.error());
  // The old process, its pipe and its channels go; the copy and the data folder carry over.
  ServerCopy copy = old.copy;
  if (copy.cached) {
    // Checked again, and held as it is now: the file checked is the file the new server runs.
    auto hold = verify_and_hold_server_copy(copy.path);
    if (!hold) return std::unexpected(hold.error());
    copy.hold = std::move(*hold);
  }
  const std::filesystem::path data = old.data;
  old = ServerHandle{};

  std::expected<LaunchedServer, std::string> launched =
      launch_server(copy, restart_args, environment, data, std::move(ended));
  if (!launched) return std::unexpected(launched.error());
  if (launched->announcement.origin != old_origin) {
    stop_server(std::move(launched->handle));
    return std::unexpected(std::string(different_port_message));
  }
  return std::move(launched->handle);
}

}  // namespace qorv
