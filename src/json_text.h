#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

// Reading JSON texts that come from outside the program: the page, the server, files in the data
// folder. The JSON library builds a value of any depth, but copying, comparing or writing a value
// recurses once per level, so a text nested a few tens of thousands deep would overflow the
// stack. Such a text is refused before any value is built.
namespace qorv {

// How deep arrays and objects may nest in a text read from outside: far more than any value the
// program or the server exchanges, and far less than what a thread's stack can take.
inline constexpr std::size_t json_depth_limit = 512;

// Whether the arrays and objects of `text` nest at most `limit` deep (`[]` is 1 deep, a bare
// number 0). Brackets inside strings do not count; the text need not be JSON.
bool json_nests_within(std::string_view text, std::size_t limit = json_depth_limit);

// The text as one JSON value, or a discarded value (`is_discarded()`) when it is not JSON or
// nests deeper than `json_depth_limit`: what `parse(text, nullptr, false)` gives, with the bound.
nlohmann::json read_json(std::string_view text);
nlohmann::ordered_json read_ordered_json(std::string_view text);

}  // namespace qorv
