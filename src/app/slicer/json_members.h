#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// Reading single members of JSON objects that come from outside (the page, the server), where
// any member may be missing or of another type.
namespace qorv {

// The member `key` of `object`; null when `object` is no object or has no such member.
inline const nlohmann::ordered_json* member(const nlohmann::ordered_json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

inline bool is_string_equal(const nlohmann::ordered_json* value, std::string_view expected) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == expected;
}

// An integer of at least `least`, written without fraction or exponent; none otherwise.
inline std::optional<std::uint64_t> whole_number(const nlohmann::ordered_json* value, std::uint64_t least) {
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    if (number < least) return std::nullopt;
    return number;
  }
  const auto number = value->get<std::int64_t>();
  if (number < 0 || static_cast<std::uint64_t>(number) < least) return std::nullopt;
  return static_cast<std::uint64_t>(number);
}

inline std::optional<std::string> optional_string(const nlohmann::ordered_json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

}  // namespace qorv
