#include "server/announcement.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "app/window/url_origin.h"
#include "json_text.h"

namespace qorv {
namespace {

// The line as a JSON object, or null when it is anything else.
nlohmann::json parse_object(std::string_view line) {
  auto value = read_json(line);
  if (!value.is_object()) return nullptr;
  return value;
}

// The pointer leads into `object`, which must outlive it and stay unchanged. A missing member and
// one of another type both give null.
const std::string* string_member(const nlohmann::json& object, const char* name) {
  auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return nullptr;
  return found->get_ptr<const std::string*>();
}

bool has_tag(const nlohmann::json& object, std::string_view tag) {
  const std::string* value = string_member(object, "quorvane");
  return value && *value == tag;
}

}  // namespace

bool is_copying_announcement(std::string_view line) {
  auto object = parse_object(line);
  return object.is_object() && has_tag(object, "copying");
}

std::optional<ServerAnnouncement> parse_ready_announcement(std::string_view line) {
  auto object = parse_object(line);
  if (!object.is_object() || !has_tag(object, "ready")) return std::nullopt;
  const std::string* origin = string_member(object, "origin");
  const std::string* data = string_member(object, "data");
  if (!origin || !data) return std::nullopt;
  auto url = parse_url(*origin);
  if (!url) return std::nullopt;
  std::filesystem::path folder(*data);
  std::error_code error;
  if (!folder.is_absolute() || !std::filesystem::exists(folder, error)) return std::nullopt;
  if (url->scheme != "http" && url->scheme != "https") return std::nullopt;
  // The folder can vanish after the check above, so this call's own error is checked too.
  auto canonical = std::filesystem::canonical(folder, error);
  if (error) return std::nullopt;
  return ServerAnnouncement{*origin, canonical};
}

}  // namespace qorv
