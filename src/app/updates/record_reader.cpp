/*
 * Fills records from parsed JSON through a table of field callbacks and words each failure with
 * its position in the source text. read_record decides which value belongs to which field, by key
 * or by array position, and a callback can forward to one of the typed readers, which check the
 * node before they write. Work stops at the first failure, so fields read earlier may already be
 * stored and a record that failed should be discarded.
 */
#include "app/updates/record_reader.h"

#include <vector>

#include <fmt/format.h>

namespace qorv {

namespace {

std::string invalid_type(std::string_view text, const JsonNode& value, std::string_view expected) {
  return json_error_at(text, value.end,
                       fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected));
}

}  // namespace

std::expected<void, std::string> read_record(std::string_view text, const JsonNode& node,
                                             std::string_view record, std::span<const RecordField> fields,
                                             std::size_t required_in_array) {
  if (node.type == JsonNode::Type::Array) {
    auto length_error = [&] {
      return std::unexpected(json_error_at(
          text, node.end,
          fmt::format("invalid length {}, expected struct {} with {} elements", node.items.size(), record,
                      fields.size())));
    };
    // In array form `required_in_array` sets the minimum and the `required` flags are not
    // consulted. With six fields and a minimum of five, four elements fail, five or six pass, and
    // a seventh fails after the first six were read.
    for (std::size_t i = 0; i < node.items.size(); ++i) {
      if (i >= fields.size()) return length_error();
      if (auto error = fields[i].read(node.items[i])) return std::unexpected(*error);
    }
    if (node.items.size() < required_in_array) return length_error();
    return {};
  }
  if (node.type != JsonNode::Type::Object) {
    return std::unexpected(invalid_type(text, node, fmt::format("struct {}", record)));
  }
  std::vector<bool> seen(fields.size(), false);
  // `keys`, `key_ends` and `items` run in parallel, so one index gives a key, its position and its
  // value. A key that matches no field falls through unread.
  for (std::size_t k = 0; k < node.keys.size(); ++k) {
    for (std::size_t f = 0; f < fields.size(); ++f) {
      if (node.keys[k] != fields[f].name) continue;
      // The repeat is refused before its value is read, so it cannot overwrite the first one.
      if (seen[f]) {
        return std::unexpected(
            json_error_at(text, node.key_ends[k], fmt::format("duplicate field `{}`", fields[f].name)));
      }
      seen[f] = true;
      if (auto error = fields[f].read(node.items[k])) return std::unexpected(*error);
    }
  }
  // Missing fields are looked for once the keys are done, so a bad value is reported ahead of a
  // missing field.
  for (std::size_t f = 0; f < fields.size(); ++f) {
    if (fields[f].required && !seen[f]) {
      return std::unexpected(json_error_at(text, node.end, fmt::format("missing field `{}`", fields[f].name)));
    }
  }
  return {};
}

std::optional<std::string> read_text_field(std::string_view text, const JsonNode& value, std::string& out) {
  if (value.type != JsonNode::Type::String) return invalid_type(text, value, "a string");
  out = value.text;
  return std::nullopt;
}

std::optional<std::string> read_u64_field(std::string_view text, const JsonNode& value, std::uint64_t& out) {
  // A negative number is the right kind of value but out of range, hence "invalid value" instead
  // of "invalid type".
  if (value.type == JsonNode::Type::Negative) {
    return json_error_at(text, value.end, fmt::format("invalid value: {}, expected u64", describe_json_value(value)));
  }
  if (value.type != JsonNode::Type::Unsigned) return invalid_type(text, value, "u64");
  out = value.unsigned_value;
  return std::nullopt;
}

std::optional<std::string> read_key_field(std::string_view text, const JsonNode& value,
                                          std::optional<std::array<std::uint8_t, 32>>& out) {
  if (value.type == JsonNode::Type::Null) {
    out.reset();
    return std::nullopt;
  }
  if (value.type != JsonNode::Type::Array) return invalid_type(text, value, "an array of length 32");
  if (value.items.size() != 32) {
    return json_error_at(text, value.end,
                         fmt::format("invalid length {}, expected an array of length 32", value.items.size()));
  }
  // The key is built in a local array, so a bad element leaves `out` as it was.
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < 32; ++i) {
    const JsonNode& item = value.items[i];
    // Here 256 and -1 are "invalid value", while a string or null is "invalid type".
    bool out_of_range = item.type == JsonNode::Type::Negative ||
                        (item.type == JsonNode::Type::Unsigned && item.unsigned_value > 255);
    if (out_of_range) {
      return json_error_at(text, item.end, fmt::format("invalid value: {}, expected u8", describe_json_value(item)));
    }
    if (item.type != JsonNode::Type::Unsigned) return invalid_type(text, item, "u8");
    key[i] = static_cast<std::uint8_t>(item.unsigned_value);
  }
  out = key;
  return std::nullopt;
}

}  // namespace qorv
