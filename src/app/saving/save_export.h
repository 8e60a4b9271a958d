#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/saving/command_error.h"
#include "app/saving/saving.h"
#include "framework/app.h"

// The page commands that save a model export (written by the server) and a component (written
// by the program), each to a path chosen in the save dialog.
namespace qorv {

// The page command `save_export`: the user chooses the target, its name goes to `tell_chosen`
// (on the main thread) before the server is asked, and the server writes the export there.
// `answer` gets, once, null when the user cancelled, else the save result of the chosen path with
// the server's `bytes` and `warning`. Returns at once: the dialog waits on the event loop and the
// request runs on the blocking pool. Any thread.
using ExportAnswer = std::function<void(std::expected<nlohmann::ordered_json, CommandError>)>;
void save_export(framework::App& app, const framework::Window& window, const Saving& saving, std::string_view name,
                 const nlohmann::ordered_json& request, std::function<void(const std::string&)> tell_chosen,
                 ExportAnswer answer);

// What the page learns of a chosen file while the server writes it: its final component, or the
// suggested name when the path has none.
std::string chosen_file_name(const std::filesystem::path& chosen, std::string_view suggested_name);

// The save request: {"export": request, "target": path}, `request` exactly as the page wrote it.
nlohmann::ordered_json save_request_body(const nlohmann::ordered_json& request, const std::filesystem::path& target);

// The save result for the chosen path from the server's answer: `bytes` must be a non-negative
// integer (else the unconfirmed-export error); a `warning` is kept only when it is text.
std::expected<nlohmann::ordered_json, CommandError> saved_export(const std::filesystem::path& chosen,
                                                                 const nlohmann::ordered_json& answer);

// The page command `save_component`: `answer` gets, once, null when the user cancelled, else the
// written file's path as display text, or the user's message. Returns at once: the dialog waits on
// the event loop and the file is written on the blocking pool. Any thread.
using ComponentAnswer = std::function<void(std::expected<std::optional<std::string>, std::string>)>;
void save_component(framework::App& app, const framework::Window& window, std::string_view name, std::string text,
                    ComponentAnswer answer);

// The suggested file name of a component: the last piece of `name` after "/" and "\" when it
// ends in ".json", else "component.json".
std::string component_suggestion(std::string_view name);

// Writes `text` as the whole new content of `target`; the target is replaced whole or left as
// it was. The target's display text, or the user's message.
std::expected<std::string, std::string> write_component_file(const std::filesystem::path& target,
                                                             std::string_view text);

}  // namespace qorv
