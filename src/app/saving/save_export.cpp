#include "app/saving/save_export.h"

#include <fmt/format.h>

#include "app/saving/export_request.h"
#include "app/saving/save_dialog.h"
#include "platform/known_folders.h"
#include "platform/replacing_file.h"
#include "text.h"

namespace qorv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view cannot_save = "This Quorvane window cannot save files.";
constexpr std::string_view no_parent = "Choose a file inside a writable folder.";

// Steps that run once the origin and token are known: dialog, name on the channel, request.
std::expected<nlohmann::ordered_json, CommandError> export_to_chosen_file(
    framework::App& app, const framework::Window& window, const std::string& origin, const std::string& token,
    std::string_view name, const nlohmann::ordered_json& request,
    const std::function<void(const std::string&)>& tell_chosen) {
  std::optional<fs::path> chosen = choose_save_path(app, window, name, platform::downloads_folder());
  if (!chosen) return nullptr;
  tell_chosen(chosen_file_name(*chosen, name));
  if (!is_valid_utf8(chosen->native()))
    return std::unexpected(
        command_error("bad_request", fmt::format("{} is not a name the server can write.", display_text(*chosen))));
  std::expected<nlohmann::ordered_json, CommandError> answer =
      post_export(origin, token, save_request_body(request, *chosen));
  if (!answer) return std::unexpected(answer.error());
  return saved_export(*chosen, *answer);
}

}  // namespace

std::string chosen_file_name(const fs::path& chosen, std::string_view suggested_name) {
  const std::string name = chosen.filename().string();
  if (name.empty() || name == "." || name == "..") return std::string(suggested_name);
  return lossy_utf8(name);
}

nlohmann::ordered_json save_request_body(const nlohmann::ordered_json& request, const fs::path& target) {
  return {{"export", request}, {"target", target.string()}};
}

std::expected<nlohmann::ordered_json, CommandError> saved_export(const fs::path& chosen,
                                                                 const nlohmann::ordered_json& answer) {
  auto bytes = answer.is_object() ? answer.find("bytes") : answer.end();
  if (bytes == answer.end()) return std::unexpected(unconfirmed_export_error());
  std::uint64_t count = 0;
  if (bytes->is_number_unsigned()) {
    count = bytes->get<std::uint64_t>();
  } else if (bytes->is_number_integer() && bytes->get<std::int64_t>() == 0) {
    count = 0;  // "-0"
  } else {
    return std::unexpected(unconfirmed_export_error());
  }
  std::optional<std::string> warning;
  if (auto found = answer.find("warning"); found != answer.end() && found->is_string()) warning = found->get<std::string>();
  return saved_file_json(chosen, count, warning);
}

std::expected<nlohmann::ordered_json, CommandError> save_export(
    framework::App& app, const framework::Window& window, const Saving& saving, std::string_view name,
    const nlohmann::ordered_json& request, const std::function<void(const std::string&)>& tell_chosen) {
  const std::string* origin = saving.server_origin ? saving.server_origin->get() : nullptr;
  if (origin == nullptr || !saving.save_token) return std::unexpected(internal_error_from_str(cannot_save));
  try {
    return export_to_chosen_file(app, window, *origin, *saving.save_token, name, request, tell_chosen);
  } catch (...) {
    return std::unexpected(unconfirmed_export_error());
  }
}

std::string component_suggestion(std::string_view name) {
  const std::size_t separator = name.find_last_of("/\\");
  std::string_view last = separator == std::string_view::npos ? name : name.substr(separator + 1);
  if (last.size() >= 5 && last.ends_with(".json")) return std::string(last);
  return "component.json";
}

std::expected<std::string, std::string> write_component_file(const fs::path& target, std::string_view text) {
  if (!parent_folder(target)) return std::unexpected(std::string(no_parent));
  if (auto written = platform::replace_file_with(target, text); !written)
    return std::unexpected(save_error_message(target, SaveError::from_system(written.error())));
  return display_text(target);
}

std::expected<std::optional<std::string>, std::string> save_component(framework::App& app,
                                                                      const framework::Window& window,
                                                                      std::string_view name, std::string_view text) {
  const std::string suggestion = component_suggestion(name);
  try {
    std::optional<fs::path> chosen = choose_save_path(app, window, suggestion, platform::downloads_folder());
    if (!chosen) return std::nullopt;
    std::expected<std::string, std::string> written = write_component_file(*chosen, text);
    if (!written) return std::unexpected(written.error());
    return *written;
  } catch (...) {
    return std::unexpected(std::string("The save was interrupted. Check the destination before trying again."));
  }
}

}  // namespace qorv
