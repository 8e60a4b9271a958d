#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A JSON text read into a tree that keeps what record readers need and a plain JSON value
// loses: every key of an object in order, repeated keys included, and where each key and value
// ends in the text, so that messages can name a line and column.
namespace qorv {

struct JsonNode {
  enum class Type { Null, Boolean, Negative, Unsigned, Float, String, Array, Object };

  Type type = Type::Null;
  bool boolean = false;
  std::int64_t negative = 0;
  std::uint64_t unsigned_value = 0;
  double float_value = 0;
  std::string text;                   // String: the value; Float/Negative: the number as written
  std::vector<JsonNode> items;        // Array elements, or Object values
  std::vector<std::string> keys;      // Object keys, parallel to items
  std::vector<std::size_t> key_ends;  // offset just past each key's closing quote
  std::size_t end = 0;                // offset just past the value
};

// The whole text as one JSON value followed only by whitespace: a leading byte-order mark and a
// NUL byte anywhere are refused like any other byte that is not JSON. A failure reads
// "{message} at line {line} column {column}".
std::expected<JsonNode, std::string> parse_strict_json(std::string_view text);

// "{message} at line {} column {}" for the character just before `offset` in `text`.
std::string json_error_at(std::string_view text, std::size_t offset, std::string_view message);

// How record readers name a value of the wrong type: "string \"x\"", "integer `5`", "map", ...
std::string describe_json_value(const JsonNode& node);

}  // namespace qorv
