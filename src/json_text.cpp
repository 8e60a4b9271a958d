#include "json_text.h"

namespace qorv {

namespace {

template <class Json>
Json read_bounded(std::string_view text) {
  if (!json_nests_within(text)) return Json(Json::value_t::discarded);
  return Json::parse(text, nullptr, /*allow_exceptions=*/false);
}

}  // namespace

bool json_nests_within(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character, a quote among them, does not end the string
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

nlohmann::json read_json(std::string_view text) { return read_bounded<nlohmann::json>(text); }

nlohmann::ordered_json read_ordered_json(std::string_view text) { return read_bounded<nlohmann::ordered_json>(text); }

}  // namespace qorv
