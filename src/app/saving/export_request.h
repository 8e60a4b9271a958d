#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/saving/command_error.h"

namespace qorv {

// "The server did not confirm the export. Check the destination before trying again."
CommandError unconfirmed_export_error();

// The most of an answer body that the server's export answers may have.
inline constexpr std::size_t export_answer_limit = 10 * 1024 * 1024;

// Posts `body` to the server's save endpoint "api/exports/save" (with the save token) or its
// export endpoint "api/exports" (without one) and gives the JSON answer of a successful status;
// both keep their keys in the order written. A failing status gives the server's error object
// when it has one with a `message`, else "The Quorvane server answered {status} {reason}."; a
// server that cannot be reached or an answer that is not JSON (or over 10 MiB) gives the
// unconfirmed-export error. No proxy, no
// redirects followed, no time-outs: the server takes as long as the export needs. Blocks.
std::expected<nlohmann::ordered_json, CommandError> post_export(std::string_view origin,
                                                                const std::optional<std::string>& token,
                                                                const nlohmann::ordered_json& body);

}  // namespace qorv
