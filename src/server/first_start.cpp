/*
 * Brings the server up in a fixed order: settle the port arguments, join the unpack thread,
 * resolve the data folder, launch. The first step that fails ends the start with a text for the
 * user, while a busy port only changes the arguments.
 */
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "desktop_log.h"
#include "platform/tcp_probe.h"
#include "server/server_start.h"
#include "text.h"

namespace qorv {
namespace {

// A "--port" or "--host" of the user's own (the joined "--port=N" form does not count).
bool has_port_or_host(const std::vector<std::string>& arguments) {
  for (const auto& argument : arguments) {
    if (argument == "--port" || argument == "--host") return true;
  }
  return false;
}

}  // namespace

std::expected<StartedServer, std::string> start_server(ServerStart start) {
  std::vector<std::string> arguments = start.arguments;
  if (!has_port_or_host(arguments)) {
    auto probe = platform::probe_tcp_listen(std::string(probe_address), default_server_port);
    // Only an address in use changes the arguments; after another probe error the server still
    // tries the default port itself.
    if (!probe && probe.error().code == EADDRINUSE) {
      log(fmt::format("Port {} is busy. Using an available local port.", default_server_port));
      arguments.insert(arguments.end(), {"--port", "0"});
    }
  }

  auto copy = join_unpack_thread(start.unpack_thread);
  if (!copy) return std::unexpected(copy.error());

  std::error_code error;
  // Canonicalising needs an existing path, so a missing data folder is reported here, before a
  // server runs.
  auto canonical_data = std::filesystem::canonical(start.data, error);
  if (error) {
    return std::unexpected(fmt::format("Cannot open {}: {}", display_text(start.data),
                                       platform::SysError{error.value()}.text()));
  }

  auto launched = launch_server(*copy, arguments, start.environment, canonical_data, std::move(start.ended));
  if (!launched) return std::unexpected(launched.error());
  // These are the arguments as launched, including an added "--port" "0".
  return StartedServer{std::move(launched->handle), std::move(launched->announcement), std::move(arguments),
                       std::move(start.environment)};
}

}  // namespace qorv
