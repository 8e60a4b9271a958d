#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The pure parts of a server restart: which port it asks for and what the user is told.
namespace qorv {

// The port a restart asks for: the origin's explicit port, else its scheme's default port (80
// for "http", 443 for "https"); none when neither is known.
std::optional<std::uint16_t> restart_port(std::string_view scheme, std::optional<std::uint16_t> port);

// The first start's arguments followed by "--port" and the port; unchanged without a port. The
// server applies the last "--port" pair, so this overrides a "--port" "0" of the first start.
std::vector<std::string> restart_arguments(const std::vector<std::string>& arguments,
                                           std::optional<std::uint16_t> port);

// The question after an unexpected end, with the server's recent error output; the blank line
// stays even when there is no output.
std::string unexpected_end_message(std::string_view recent_output);

inline constexpr std::string_view restart_button = "Restart server";
inline constexpr std::string_view quit_button = "Quit";
inline constexpr std::string_view different_port_message =
    "The server restarted on a different port. Reopen Quorvane.";

}  // namespace qorv
