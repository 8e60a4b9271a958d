/*
 * Two save paths share the save dialog and the blocking pool but differ in who writes the file. An
 * export posts the page's request and the chosen path to the server, then checks the server's
 * answer; a component's text is written here directly. Both start from the downloads folder,
 * continue in a callback on the main thread once the user has chosen, and hand the slow part to
 * the pool. Since the starting call has returned by then, the callbacks and pool work own copies
 * of what they need. A cancelled dialog is a successful answer holding null, not an error.
 */
#include "app/saving/save_export.h"

#include <fmt/format.h>

#include "app/blocking_work.h"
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
constexpr std::string_view component_interrupted = "The save was interrupted. Check the destination before trying again.";

// The steps after the dialog, on the blocking pool: the request and what the server answered.
std::expected<nlohmann::ordered_json, CommandError> export_to_chosen_file(const std::string& origin, const std::string& token,
                                                                  const nlohmann::ordered_json& request, const fs::path& chosen) {
  std::expected<nlohmann::ordered_json, CommandError> answer = post_export(origin, token, save_request_body(request, chosen));
  if (!answer) return std::unexpected(answer.error());
  return saved_export(chosen, *answer);
}

// Continues an export once the user has chosen (main thread): the name goes to the page, then the
// request to the blocking pool.
void export_chosen(std::optional<fs::path> chosen, const std::string& origin, const std::string& token,
                   std::string_view name, const nlohmann::ordered_json& request,
                   const std::function<void(const std::string&)>& tell_chosen, const ExportAnswer& answer) {
  // The null pointer becomes a JSON null in the expected's value, so the page can tell a cancel
  // from a failure.
  if (!chosen) return answer(nullptr);
  tell_chosen(chosen_file_name(*chosen, name));
  // The path travels inside a JSON string, which must be UTF-8, while a native path may hold other
  // bytes. The name sent just above has already been through lossy_utf8, so only the full path
  // needs this check.
  if (!is_valid_utf8(chosen->native()))
    return answer(std::unexpected(
        command_error("bad_request", fmt::format("{} is not a name the server can write.", display_text(*chosen)))));
  // Captured by value: the parameters are references into the dialog's callback, which may be gone
  // before the pool runs this.
  run_blocking_work([origin, token, request, chosen = *chosen] { return export_to_chosen_file(origin, token, request, chosen); },
                    std::unexpected(unconfirmed_export_error()), answer);
}

}  // namespace

std::string chosen_file_name(const fs::path& chosen, std::string_view suggested_name) {
  const std::string name = chosen.filename().string();
  // A path such as "/" or "/tmp/" has an empty last component, and "/tmp/.." ends in "..", so the
  // suggestion stands in for them.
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
  // A parsed 2048 is unsigned and passes; -3 is a signed integer other than 0, and 2048.0 is a
  // float, so both are refused.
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

void save_export(framework::App& app, const framework::Window& window, const Saving& saving, std::string_view name,
                 const nlohmann::ordered_json& request, std::function<void(const std::string&)> tell_chosen,
                 ExportAnswer answer) {
  const std::string* origin = saving.server_origin ? saving.server_origin->get() : nullptr;
  // Origin and token are checked before the dialog opens, so the user isn't asked for a path that
  // cannot be used. The origin is null until start-up has set it.
  if (origin == nullptr || !saving.save_token) return answer(std::unexpected(internal_error_from_str(cannot_save)));
  const auto unconfirmed = std::unexpected(unconfirmed_export_error());
  answer_if_thrown(
      [&] {
        choose_save_path(app, window, name, platform::downloads_folder(),
                         [origin = *origin, token = *saving.save_token, name = std::string(name), request,
                          tell_chosen = std::move(tell_chosen), answer, unconfirmed](std::optional<fs::path> chosen) {
                           // The callback runs after the outer guarded call has returned, so it
                           // needs a guard of its own. For the same reason `answer` is copied into
                           // it, not moved: the outer guard still uses it.
                           answer_if_thrown(
                               [&] { export_chosen(std::move(chosen), origin, token, name, request, tell_chosen, answer); },
                               unconfirmed, answer);
                         });
      },
      unconfirmed, answer);
}

std::string component_suggestion(std::string_view name) {
  const std::size_t separator = name.find_last_of("/\\");
  std::string_view last = separator == std::string_view::npos ? name : name.substr(separator + 1);
  // The match is case-sensitive: "parts/arm.json" gives "arm.json", but "arm.JSON" gives
  // "component.json".
  if (last.size() >= 5 && last.ends_with(".json")) return std::string(last);
  return "component.json";
}

std::expected<std::string, std::string> write_component_file(const fs::path& target, std::string_view text) {
  // A bare name such as "plate" has no parent folder and is refused before anything is written.
  if (!parent_folder(target)) return std::unexpected(std::string(no_parent));
  if (auto written = platform::replace_file_with(target, text); !written)
    return std::unexpected(save_error_message(target, SaveError::from_system(written.error())));
  return display_text(target);
}

void save_component(framework::App& app, const framework::Window& window, std::string_view name, std::string text,
                    ComponentAnswer answer) {
  using Saved = std::expected<std::optional<std::string>, std::string>;
  const auto interrupted = std::unexpected(std::string(component_interrupted));
  answer_if_thrown(
      [&] {
        choose_save_path(app, window, component_suggestion(name), platform::downloads_folder(),
                         [text = std::move(text), answer, interrupted](std::optional<fs::path> chosen) mutable {
                           if (!chosen) return answer(std::nullopt);
                           // Moving the text out avoids copying it again, and relies on the dialog
                           // calling back at most once.
                           run_blocking_work(
                               [text = std::move(text), target = *chosen]() -> Saved {
                                 std::expected<std::string, std::string> written = write_component_file(target, text);
                                 if (!written) return std::unexpected(written.error());
                                 return *written;
                               },
                               interrupted, answer);
                         });
      },
      interrupted, answer);
}

}  // namespace qorv
