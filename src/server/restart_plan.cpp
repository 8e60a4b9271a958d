/*
 * Works out restart values from its parameters alone, without touching a running server or the
 * first start's arguments.
 */
#include "server/restart_plan.h"

#include <fmt/format.h>

namespace qorv {

std::optional<std::uint16_t> restart_port(std::string_view scheme, std::optional<std::uint16_t> port) {
  if (port) return port;
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return std::nullopt;
}

std::vector<std::string> restart_arguments(const std::vector<std::string>& arguments,
                                           std::optional<std::uint16_t> port) {
  // Appends to a copy: "--port" "0" with port 4000 becomes "--port" "0" "--port" "4000".
  std::vector<std::string> out = arguments;
  if (port) {
    out.emplace_back("--port");
    out.push_back(std::to_string(*port));
  }
  return out;
}

std::string unexpected_end_message(std::string_view recent_output) {
  return fmt::format("The Quorvane server stopped unexpectedly. Restart it to continue editing.\n\n{}",
                     recent_output);
}

}  // namespace qorv
