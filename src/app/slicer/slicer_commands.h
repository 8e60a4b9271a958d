#pragma once

#include <expected>
#include <filesystem>
#include <functional>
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

// Where a slicer command's outcome goes, once, from wherever its work ends.
using SlicerAnswer = std::function<void(std::expected<nlohmann::ordered_json, CommandError>)>;

// With a target: asks for the slicer's executable in an open dialog modal to `window` and stores
// it with the target; a cancelled dialog answers the choice stored before. Without one: forgets
// the printer's choice and answers null. Returns once the dialog is shown: it waits on the event
// loop, and the write runs on the blocking pool. Any thread.
void choose_slicer(framework::App& app, const framework::Window& window, std::string_view printer,
                   const std::optional<std::string>& target, SlicerAnswer answer);

// The dialog and the write of choose_slicer: `done` gets the new choice, the stored one after a
// cancel, or the failure, once, on the blocking pool. Returns at once. Any thread.
using PickedSlicer = std::function<void(std::expected<std::optional<SlicerChoice>, CommandError>)>;
void pick_slicer_app(framework::App& app, const framework::Window& window, const std::filesystem::path& choice_file,
                     const std::string& target, PickedSlicer done);

// What the dialog's answer leads to: the stored choice after a cancel (`picked` none), else the
// picked path checked and stored with the target. Blocks on files.
std::expected<std::optional<SlicerChoice>, CommandError> store_picked_slicer(
    const std::filesystem::path& choice_file, const std::string& target,
    const std::optional<std::filesystem::path>& picked);

// The open dialog in which the slicer is picked.
framework::OpenDialog slicer_dialog(const framework::Window& window);

}  // namespace qorv
