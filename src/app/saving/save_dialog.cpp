/*
 * Runs the save dialog until the user settles on a path or cancels. The extension of the suggested
 * name is added to a chosen name that has none, and if that new name is taken the user is asked
 * before it is replaced. Refusing reopens the dialog with the completed name. No step waits: each
 * answer arrives in a callback, and a shared loop object carries the state from one dialog to the
 * next.
 */
#include "app/saving/save_dialog.h"

#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "app/notices.h"
#include "platform/unicode_case.h"
#include "text.h"

namespace qorv {

namespace fs = std::filesystem;

namespace {

// The final component, when the path has one ("/" and "/a/.." have none).
std::optional<std::string> final_component(const fs::path& path) {
  std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

// The search starts at the second character, so ".part" has no extension, while "part.v2" and
// "part." count as having one.
bool has_extension(std::string_view name) { return name.find('.', 1) != std::string_view::npos; }

// True when anything at all is at the path, a dangling link included.
bool something_at(const fs::path& path) {
  std::error_code error;
  // The link itself is examined, not its target, so a link to a missing file still counts as
  // taken.
  return fs::exists(fs::symlink_status(path, error));
}

}  // namespace

// "/a/part.stl" gives "/a", while "/" and a bare "part.stl" give none.
std::optional<fs::path> parent_folder(const fs::path& path) {
  if (!path.has_relative_path() || !path.has_parent_path()) return std::nullopt;
  return path.parent_path();
}

std::optional<std::string> suggested_extension(std::string_view suggested_name) {
  const std::size_t dot = suggested_name.rfind('.');
  // "part.stl" gives "stl" and "a.tar.gz" gives "gz"; ".stl" and "part." give none.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == suggested_name.size()) return std::nullopt;
  return std::string(suggested_name.substr(dot + 1));
}

fs::path completed_target(const fs::path& chosen, const std::optional<std::string>& extension) {
  std::optional<std::string> name = final_component(chosen);
  if (!extension || !name || has_extension(*name)) return chosen;
  // With extension "stl", "/a/part" becomes "/a/part.stl".
  return chosen.parent_path() / (*name + "." + *extension);
}

std::string replace_question(const fs::path& target) {
  const std::optional<fs::path> folder = parent_folder(target);
  return fmt::format("{} already exists in {}.\n\nReplace it?", lossy_utf8(target.filename().string()),
                     folder ? display_text(*folder) : std::string());
}

namespace {

// One run of the save dialog loop: what the next opening shows, and who gets the outcome.
struct SaveDialogLoop {
  framework::App app;
  framework::SaveDialog dialog;
  std::optional<std::string> extension;
  SavePathChosen done;
};

void open_save_dialog(const std::shared_ptr<SaveDialogLoop>& loop) {
  // The callback's copy of the pointer keeps the loop alive after this function returns.
  loop->app.pick_save_path(loop->dialog, [loop](std::optional<fs::path> chosen) {
    if (!chosen) return loop->done(std::nullopt);
    fs::path target = completed_target(*chosen, loop->extension);
    // A name the user picked as it stands was confirmed by the system dialog itself.
    if (target == *chosen || !something_at(target)) return loop->done(target);
    // The system dialog only saw the name without its extension, so it could not warn about the
    // completed one.
    ask_confirmation(loop->app, *loop->dialog.parent, replace_question(target), "Replace",
                     [loop, target](bool replace) {
                       if (replace) return loop->done(target);
                       // The completed name now has an extension, so accepting it unchanged leaves
                       // any overwrite question to the system dialog.
                       loop->dialog.suggested_name = target.filename().string();
                       loop->dialog.start_folder = parent_folder(target);
                       open_save_dialog(loop);
                     });
  });
}

}  // namespace

void choose_save_path(framework::App& app, const framework::Window& parent, std::string_view suggested_name,
                      std::optional<fs::path> start_folder, SavePathChosen done) {
  auto loop = std::make_shared<SaveDialogLoop>(SaveDialogLoop{app, {}, suggested_extension(suggested_name), std::move(done)});
  loop->dialog.suggested_name = std::string(suggested_name);
  loop->dialog.start_folder = std::move(start_folder);
  if (loop->extension)
    loop->dialog.filters = {{platform::unicode_upper(lossy_utf8(*loop->extension)), {*loop->extension}}};
  // Must stay on: open_save_dialog skips its own question for an unchanged name.
  loop->dialog.confirm_overwrite = true;
  // Must be set before the loop starts, as open_save_dialog dereferences it unchecked.
  loop->dialog.parent = parent;
  open_save_dialog(loop);
}

void ask_confirmation(framework::App& app, const framework::Window& parent, std::string_view message,
                      std::string_view confirm_label, std::function<void(bool confirmed)> done) {
  framework::MessageDialog dialog;
  dialog.message = std::string(message);
  dialog.kind = framework::MessageKind::warning;
  dialog.buttons = {std::string(confirm_label), "Cancel"};
  dialog.parent = parent;
  app.show_message(dialog_title(std::move(dialog)),
                   [label = std::string(confirm_label), done = std::move(done)](framework::MessageAnswer answer) {
                     // Closing the dialog without a button counts as a refusal. The answer is
                     // matched by text, so the confirm label must differ from "Cancel".
                     done(answer.button && *answer.button == label);
                   });
}

}  // namespace qorv
