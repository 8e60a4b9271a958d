#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/saving/command_error.h"
#include "app/slicer/slicer_choice.h"
#include "framework/app.h"

// The page's commands that show, choose and forget the slicer of a printer.
namespace qorv {

// The stored choice of the printer: null or {"target", "path"}. Any thread.
std::expected<nlohmann::ordered_json, CommandError> get_slicer(const framework::App& app, std::string_view printer);

// With a target: asks for the slicer's executable in an open dialog modal to `window` and stores
// it with the target; a cancelled dialog answers the choice stored before. Without one: forgets
// the printer's choice and answers null. Blocks while the dialog is open: never on the main
// thread.
std::expected<nlohmann::ordered_json, CommandError> choose_slicer(framework::App& app, const framework::Window& window,
                                                                  std::string_view printer,
                                                                  const std::optional<std::string>& target);

// The dialog and the write of choose_slicer: the new choice, the stored one after a cancel, or
// the failure. Blocks; never on the main thread.
std::expected<std::optional<SlicerChoice>, CommandError> pick_slicer_app(framework::App& app,
                                                                         const framework::Window& window,
                                                                         const std::filesystem::path& choice_file,
                                                                         const std::string& target);

// The open dialog in which the slicer is picked.
framework::OpenDialog slicer_dialog(const framework::Window& window);

}  // namespace qorv
