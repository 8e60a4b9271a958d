/*
 * Turns one page request into a 3MF project on disk and a running slicer, with the outcome handed
 * to a callback. Control goes from open_in_slicer, which needs the server's origin, to the
 * blocking pool, where the stored choice is checked against the request. A Cura choice then waits
 * for a confirmation before the work returns to the pool, while other slicers go straight on to
 * export and launch. No export is requested until the choice has passed its checks.
 */
#include "app/slicer/open_in_slicer.h"

#include <cstdint>
#include <system_error>

#include <fmt/format.h>

#include "app/blocking_work.h"
#include "app/saving/export_request.h"
#include "app/saving/save_dialog.h"
#include "app/slicer/json_members.h"
#include "app/slicer/slicer_launch.h"
#include "platform/file_access.h"
#include "text.h"

namespace qorv {

namespace {

using json = nlohmann::ordered_json;

CommandError error_text(std::string message) { return internal_error(std::move(message)); }

constexpr std::string_view launch_interrupted =
    "The slicer launch was interrupted. Check whether the project opened before trying again.";

// The stored choice, when the request still fits it and its executable can still be launched.
// Blocks on files.
std::expected<SlicerChoice, CommandError> launchable_choice(const std::filesystem::path& choice_file,
                                                            const json& request) {
  // Two layers come back: the outer one fails when the file cannot be read or parsed, the inner
  // one is empty when nothing was stored. Both must be tested before `**stored` is used.
  auto stored = read_slicer_choice(choice_file);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return std::unexpected(internal_error_from_str("Choose a slicer in the Printer panel."));
  // The choice may have changed since the page built its request: a request for target "a" is
  // refused once the file holds target "b".
  if (!request_fits_choice(request, **stored))
    return std::unexpected(internal_error_from_str("The slicer or export changed. Reopen the 3MF export."));
  // The executable may have gone since it was chosen.
  if (auto checked = check_slicer_path((*stored)->path); !checked) return std::unexpected(checked.error());
  return **stored;
}

// The export through the server, the checks of the 3MF it wrote, and the slicer's start. Blocks
// on the server and on files.
std::expected<json, CommandError> export_and_launch(framework::App& app, const std::string& origin,
                                                    const SlicerChoice& choice, const json& request) {
  auto answer = post_export(origin, std::nullopt, request);
  if (!answer) return std::unexpected(answer.error());
  // A missing or non-string `path` becomes none, so the one test below also covers a relative path
  // and another file type.
  const std::optional<std::filesystem::path> project = absolute_3mf_path(optional_string(member(*answer, "path")));
  if (!project) return std::unexpected(internal_error_from_str("The slicer needs a single 3MF file. Choose one plate."));
  // Zero bytes count as no project, as do -5, 2.5 and a number sent as a string.
  const std::optional<std::uint64_t> bytes = whole_number(member(*answer, "bytes"), 1);
  if (!bytes) return std::unexpected(internal_error_from_str("The server did not return a 3MF project."));

  const std::string shown = display_text(*project);
  auto metadata = platform::metadata_without_following(*project);
  if (!metadata)
    return std::unexpected(error_text(
        fmt::format("Could not check the exported 3MF at {}. Check that the file exists and is readable.", shown)));
  // The size must equal the server's own count: 52340 reported and 52340 found goes on, 52339
  // stops here. A link is refused because the metadata describes the link itself, not the file it
  // leads to.
  if (metadata->is_folder || metadata->is_link || metadata->size != *bytes)
    return std::unexpected(error_text(fmt::format("The 3MF at {} changed after export. Export it again.", shown)));

  // The project is already on disk when the start fails, so the message says where to find it.
  auto child = launch_slicer(choice.path, *project);
  if (!child)
    return std::unexpected(error_text(fmt::format("Could not start {}. Check the slicer in the Printer panel. The project is saved at {}.",
                                                  display_text(choice.path), shown)));

  // The save result's keys stay in alphabetical order: `plateCount` goes between `name` and
  // `warning`.
  json result = saved_file_json(*project, *bytes, std::nullopt);
  // A count of 0 is kept; a missing, negative or fractional one leaves the key out and the launch
  // still succeeds.
  if (auto plates = whole_number(member(*answer, "plateCount"), 0)) result["plateCount"] = *plates;
  if (auto warning = optional_string(member(*answer, "warning"))) result["warning"] = *warning;
  // Ownership of the child process moves to the watcher, so `child` must not be used after this
  // call.
  watch_slicer(app, std::move(*child), choice.path, *project);
  return result;
}

// After the checks, on the blocking pool: a Cura choice is confirmed first, without holding the
// worker while the user decides; the export then continues on the blocking pool.
void confirm_and_launch(framework::App app, const framework::Window& window, const std::string& origin,
                        const SlicerChoice& choice, const json& request, const SlicerLaunchAnswer& answer) {
  // is_cura may resolve links on disk, which fits here because this already runs on the pool.
  if (!is_cura(choice)) return answer(export_and_launch(app, origin, choice, request));
  // The callback holds copies because the references may be gone by the time the user decides. It
  // is `mutable` because `app` is handed on as a non-const reference.
  ask_confirmation(
      app, window, "Cura may clear its current plate when opening a project. Save any work in Cura before continuing.",
      "Open in Cura", [app, origin, choice, request, answer](bool confirmed) mutable {
        // Declining is no error: the page gets null, and nothing has been exported yet.
        if (!confirmed) return answer(nullptr);
        run_blocking_work(
            [app, origin, choice, request]() mutable { return export_and_launch(app, origin, choice, request); },
            std::unexpected(internal_error_from_str(launch_interrupted)), answer);
      });
}

}  // namespace

void export_and_launch_slicer(framework::App& app, const framework::Window& window, const std::string& origin,
                              const std::filesystem::path& choice_file, const json& request,
                              SlicerLaunchAnswer answer) {
  run_blocking_step(
      [app, window, origin, choice_file, request, answer] {
        std::expected<SlicerChoice, CommandError> choice = launchable_choice(choice_file, request);
        if (!choice) return answer(std::unexpected(choice.error()));
        confirm_and_launch(app, window, origin, *choice, request, answer);
      },
      std::unexpected(internal_error_from_str(launch_interrupted)), answer);
}

void open_in_slicer(framework::App& app, const framework::Window& window, const Saving& saving,
                    std::string_view printer, const json& request, SlicerLaunchAnswer answer) {
  // Null both when there is no origin record and when the server has not announced itself yet.
  const std::string* origin = saving.server_origin ? saving.server_origin->get() : nullptr;
  if (origin == nullptr) return answer(std::unexpected(internal_error_from_str("The server is starting.")));
  auto choice_file = slicer_choice_path(app, printer);
  // Like the check above, this failure is answered on the caller's thread, before open_in_slicer
  // returns.
  if (!choice_file) return answer(std::unexpected(choice_file.error()));
  export_and_launch_slicer(app, window, *origin, *choice_file, request, std::move(answer));
}

}  // namespace qorv
