#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/updates/strict_json.h"

// The one reader behind the build record, the release manifest and its patches: a record is a
// JSON object (keys matched exactly, unknown keys ignored, a repeated key refused) or an array
// of its field values in declaration order.
namespace qorv {

struct RecordField {
  std::string_view name;
  bool required = true;
  // Stores the value in the record; a positioned message when the value does not fit.
  std::function<std::optional<std::string>(const JsonNode& value)> read;
};

// Reads `node` (a value of `text`) as the record `record` ("Release"). An array must hold at
// least `required_in_array` and at most all of the fields.
std::expected<void, std::string> read_record(std::string_view text, const JsonNode& node,
                                             std::string_view record, std::span<const RecordField> fields,
                                             std::size_t required_in_array);

// Field readers for the JSON types the records use.
std::optional<std::string> read_text_field(std::string_view text, const JsonNode& value, std::string& out);
std::optional<std::string> read_u64_field(std::string_view text, const JsonNode& value, std::uint64_t& out);
std::optional<std::string> read_key_field(std::string_view text, const JsonNode& value,
                                          std::optional<std::array<std::uint8_t, 32>>& out);

}  // namespace qorv
