/*
 * Drives the system save dialog in a loop until there is a path to write or the user gives up. The
 * suggested name supplies an extension, which filters the dialog and completes a chosen name that
 * lacks one. Completion can land on a file that the system dialog never asked about, so the
 * program asks about it itself, and a refusal starts another round from that file's name and
 * folder.
 */
#include "app/saving/save_dialog.h"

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

// The search starts at index 1, so the first "." of ".hidden" does not count, while the last one
// of "plate." does and leaves that name as chosen.
bool has_extension(std::string_view name) { return name.find('.', 1) != std::string_view::npos; }

// The parent folder, none for a path without one ("/", "plate").
std::optional<fs::path> parent_folder(const fs::path& path) {
  // Both tests are needed: "/" names itself as its parent but has no relative part, and "plate"
  // has a relative part but no parent.
  if (!path.has_relative_path() || !path.has_parent_path()) return std::nullopt;
  return path.parent_path();
}

// True when anything at all is at the path, a dangling link included.
bool something_at(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

}  // namespace

std::optional<std::string> suggested_extension(std::string_view suggested_name) {
  const std::size_t dot = suggested_name.rfind('.');
  // "plate.tar.gz" has its last "." at 9 and gives "gz".
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == suggested_name.size()) return std::nullopt;
  return std::string(suggested_name.substr(dot + 1));
}

fs::path completed_target(const fs::path& chosen, const std::optional<std::string>& extension) {
  std::optional<std::string> name = final_component(chosen);
  if (!extension || !name || has_extension(*name)) return chosen;
  // With "json", "/tmp/plate" becomes "/tmp/plate.json" and ".hidden" becomes ".hidden.json".
  return chosen.parent_path() / (*name + "." + *extension);
}

std::string replace_question(const fs::path& target) {
  const std::optional<fs::path> folder = parent_folder(target);
  return fmt::format("{} already exists in {}.\n\nReplace it?", lossy_utf8(target.filename().string()),
                     folder ? display_text(*folder) : std::string());
}

std::optional<fs::path> choose_save_path(framework::App& app, const framework::Window& parent,
                                         std::string_view suggested_name, std::optional<fs::path> start_folder) {
  // Taken once from the original suggestion, so later rounds complete names with the same
  // extension although the dialog's suggested name changes.
  const std::optional<std::string> extension = suggested_extension(suggested_name);
  framework::SaveDialog dialog;
  dialog.suggested_name = std::string(suggested_name);
  dialog.start_folder = std::move(start_folder);
  if (extension) dialog.filters = {{platform::unicode_upper(lossy_utf8(*extension)), {*extension}}};
  dialog.confirm_overwrite = true;
  dialog.parent = parent;
  for (;;) {
    std::optional<fs::path> chosen = app.pick_save_path(dialog);
    if (!chosen) return std::nullopt;
    // If the user picks "plate" and this makes it "plate.json", the system dialog has only checked
    // "plate".
    fs::path target = completed_target(*chosen, extension);
    // A name the user picked as it stands was confirmed by the system dialog itself.
    if (target == *chosen || !something_at(target)) return target;
    if (ask_confirmation(app, parent, replace_question(target), "Replace")) return target;
    // The next round offers the completed name, which has an extension. Accepting it as it stands
    // leaves the question to the system dialog.
    dialog.suggested_name = target.filename().string();
    dialog.start_folder = parent_folder(target);
  }
}

bool ask_confirmation(framework::App& app, const framework::Window& parent, std::string_view message,
                      std::string_view confirm_label) {
  framework::MessageDialog dialog;
  dialog.message = std::string(message);
  dialog.kind = framework::MessageKind::warning;
  dialog.buttons = {std::string(confirm_label), "Cancel"};
  dialog.parent = parent;
  std::optional<framework::MessageAnswer> answer = app.show_message_blocking(dialog_title(std::move(dialog)));
  // The match is by text, so `confirm_label` must differ from "Cancel". An answer that is missing
  // or names no button counts as a refusal.
  return answer && answer->button && *answer->button == confirm_label;
}

}  // namespace qorv
