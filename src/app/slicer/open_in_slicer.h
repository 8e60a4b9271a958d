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
#include "app/slicer/slicer_choice.h"
#include "framework/app.h"

// The page's command that exports the model as a 3MF project through the server and opens it in
// the printer's chosen slicer.
namespace qorv {

// True when the page's export request still fits the stored choice: a 3MF export of the whole
// model for the choice's target, with its open id and revision.
bool request_fits_choice(const nlohmann::ordered_json& request, const SlicerChoice& choice);

// The path when it is absolute and its extension is exactly "3mf"; none otherwise.
std::optional<std::filesystem::path> absolute_3mf_path(const std::optional<std::string>& path);

// Whether the file name without its last extension is "cura" in any letter case.
bool stem_is_cura(const std::filesystem::path& path);
// Whether the choice is taken to be Cura: its target, its executable's name, or the name of what
// the executable links to.
bool is_cura(const SlicerChoice& choice);

// Where open_in_slicer's outcome goes, once, from wherever its work ends.
using SlicerLaunchAnswer = std::function<void(std::expected<nlohmann::ordered_json, CommandError>)>;

// Answers null when the user declined the Cura confirmation, else the 3MF's save result with
// its plate count; the slicer then runs on its own. Returns at once: the checks, the export and
// the launch run on the blocking pool, and the confirmation waits on the event loop. Any thread.
void open_in_slicer(framework::App& app, const framework::Window& window, const Saving& saving,
                    std::string_view printer, const nlohmann::ordered_json& request, SlicerLaunchAnswer answer);

// The body of open_in_slicer once the server's origin and the choice file are known. Any thread.
void export_and_launch_slicer(framework::App& app, const framework::Window& window, const std::string& origin,
                              const std::filesystem::path& choice_file, const nlohmann::ordered_json& request,
                              SlicerLaunchAnswer answer);

}  // namespace qorv
