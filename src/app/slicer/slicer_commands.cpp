/*
 * Shows, stores and forgets the slicer of a printer, with the choice file as the state behind all
 * three. choose_slicer either removes that file or opens a dialog, whose result is checked and
 * written on the blocking pool and then answered as JSON. The file's path is worked out from the
 * printer key on each command.
 */
#include "app/slicer/slicer_commands.h"

#include "app/blocking_work.h"
#include "text.h"

namespace qorv {

std::expected<nlohmann::ordered_json, CommandError> get_slicer(const framework::App& app, std::string_view printer) {
  auto file = slicer_choice_path(app, printer);
  if (!file) return std::unexpected(file.error());
  auto choice = read_slicer_choice(*file);
  if (!choice) return std::unexpected(choice.error());
  // A printer without a stored choice is a success and gives null.
  return slicer_choice_json(*choice);
}

framework::OpenDialog slicer_dialog(const framework::Window& window) {
  framework::OpenDialog dialog;
  dialog.title = "Choose a trusted slicer application to run for this printer";
  // Executables have no extension here: the filter goes by content type (ELF programs,
  // AppImages, scripts), and the executable bit is checked once a file is picked.
  dialog.filters = {framework::FileFilter{
      .name = "Application",
      .extensions = {},
      .mime_types = {"application/x-executable", "application/x-pie-executable", "application/x-sharedlib",
                     "application/vnd.appimage", "application/x-iso9660-appimage", "application/x-shellscript"}}};
  dialog.start_folder = std::filesystem::path("/usr/bin");
  dialog.parent = window;
  return dialog;
}

std::expected<std::optional<SlicerChoice>, CommandError> store_picked_slicer(
    const std::filesystem::path& choice_file, const std::string& target,
    const std::optional<std::filesystem::path>& picked) {
  // A cancel writes nothing; reading the file again gives the page the choice still in force, or
  // the failure to read it.
  if (!picked) return read_slicer_choice(choice_file);
  if (!picked->is_absolute()) return std::unexpected(internal_error_from_str("Choose an installed slicer on this computer."));
  // Checking comes before writing, so a refused pick leaves the earlier choice in place.
  if (auto checked = check_slicer_path(*picked); !checked) return std::unexpected(checked.error());
  SlicerChoice choice{target, *picked};
  if (auto written = write_slicer_choice(choice_file, choice); !written) return std::unexpected(written.error());
  return choice;
}

void pick_slicer_app(framework::App& app, const framework::Window& window, const std::filesystem::path& choice_file,
                     const std::string& target, PickedSlicer done) {
  // The callback holds copies because the dialog is answered after this function has returned. It
  // passes the file work to the pool instead of doing it on the thread that delivers the answer.
  app.pick_open_path(slicer_dialog(window), [choice_file, target, done](std::optional<std::filesystem::path> picked) {
    run_blocking_work(
        [choice_file, target, picked] { return store_picked_slicer(choice_file, target, picked); },
        std::unexpected(internal_error_from_str(
            "The slicer selection was interrupted. Check your slicer choice in the Printer panel.")),
        done);
  });
}

void choose_slicer(framework::App& app, const framework::Window& window, std::string_view printer,
                   const std::optional<std::string>& target, SlicerAnswer answer) {
  auto file = slicer_choice_path(app, printer);
  if (!file) return answer(std::unexpected(file.error()));
  if (!target) {
    // Unlike the dialog path, this runs on the calling thread and answers before returning.
    // Forgetting twice gives null both times, since a missing file is no failure.
    if (auto removed = remove_slicer_choice(*file); !removed) return answer(std::unexpected(removed.error()));
    return answer(nullptr);
  }
  pick_slicer_app(app, window, *file, *target,
                  [answer](std::expected<std::optional<SlicerChoice>, CommandError> picked) {
                    if (!picked) return answer(std::unexpected(picked.error()));
                    // `*picked` can itself be none, after a cancel with nothing stored, and then
                    // becomes null.
                    answer(slicer_choice_json(*picked));
                  });
}

}  // namespace qorv
