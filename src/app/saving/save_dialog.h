#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.h"

// The one save dialog loop behind every file the program saves for the user, and the question
// it asks before replacing a file.
namespace qorv {

// The folder a chosen file goes into; none for a path without one ("/", "plate").
std::optional<std::filesystem::path> parent_folder(const std::filesystem::path& path);

// The extension of a suggested name: the text after its last ".", unless that "." is the first
// or the last character (".json" and "export." have none).
std::optional<std::string> suggested_extension(std::string_view suggested_name);

// Where a chosen path is written: a final component without an extension ("plate", ".hidden")
// gets the suggestion's extension; anything else stays as chosen.
std::filesystem::path completed_target(const std::filesystem::path& chosen,
                                       const std::optional<std::string>& extension);

// "{name} already exists in {folder}.\n\nReplace it?"
std::string replace_question(const std::filesystem::path& target);

// Gives the path to write, or none when the user cancelled, to `done`: once, on the main thread.
// Opens the system's save dialog over `parent` with the suggested name, in `start_folder` when
// given, filtered by the suggestion's extension; asks before replacing only when the program
// completed the chosen name (the system dialog asked for a file picked by name), and reopens
// where the user was when the answer is no. Returns at once: no thread waits for the user. When
// the application ends first, `done` is dropped without a call. Any thread.
using SavePathChosen = std::function<void(std::optional<std::filesystem::path>)>;
void choose_save_path(framework::App& app, const framework::Window& parent, std::string_view suggested_name,
                      std::optional<std::filesystem::path> start_folder, SavePathChosen done);

// A warning dialog titled "Quorvane" over `parent` with the buttons `confirm_label` and "Cancel";
// `done` gets true only when the user chose `confirm_label`, once, on the main thread. Returns at
// once; when the application ends first, `done` is dropped without a call. Any thread.
void ask_confirmation(framework::App& app, const framework::Window& parent, std::string_view message,
                      std::string_view confirm_label, std::function<void(bool confirmed)> done);

}  // namespace qorv
