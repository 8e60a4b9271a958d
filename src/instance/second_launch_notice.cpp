/*
 * Works out what a later launch would have done and words the notice that compares it with this
 * window. The launch's first entry gives its program, and the program, the "--data" argument and
 * the captured environment give the data folder it would use. A prediction can also be an error
 * text, which then becomes a paragraph of the notice. The warning flag is set when that launch
 * would have failed, used other data or run with other options; otherwise the notice only informs.
 */
#include "instance/second_launch_notice.h"

#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "command_line.h"
#include "data/data_folder.h"
#include "data/folder_checks.h"
#include "data/migration_source.h"
#include "instance/launch_paths.h"
#include "platform/known_folders.h"
#include "platform/sys_error.h"
#include "text.h"

namespace qorv {
namespace {

constexpr std::string_view use_data_flag_hint =
    "Move it away, or start Quorvane with --data <folder> to keep the data in another folder.";

// Empty entries are kept: "/a::/b" gives "/a", "" and "/b", and an empty value gives one empty
// folder. Joined to the working folder by the caller, an empty entry means that folder itself.
std::vector<std::filesystem::path> path_folders(const std::string& value) {
  std::vector<std::filesystem::path> folders;
  std::size_t start = 0;
  while (true) {
    const auto end = value.find(':', start);
    folders.emplace_back(value.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return folders;
}

std::optional<std::filesystem::path> home_data_folder(const LaunchContext& context) {
  if (!context.home) return std::nullopt;
  return *context.home / ".quorvane";
}

// A chosen installed or portable folder: the earlier home folder is looked for, and only a
// failure of that look changes the prediction.
std::expected<std::filesystem::path, std::string> with_migration_check(const std::filesystem::path& folder,
                                                                        const LaunchContext& context) {
  auto source = find_migration_source(folder, home_data_folder(context));
  if (!source) return std::unexpected(source.error());
  return folder;
}

// The folder the program really lies in. A launch through a link (an installed program's
// <prefix>/bin/quorvane) runs the file the link names, and that program looks beside itself, not
// beside the link, for its marker and its portable folder.
std::filesystem::path program_folder(const std::filesystem::path& program) {
  std::error_code error;
  const std::filesystem::path real = std::filesystem::canonical(program, error);
  return (error ? program : real).parent_path();
}

}  // namespace

std::optional<std::filesystem::path> launch_program(const std::vector<std::string>& args,
                                                    const std::filesystem::path& cwd,
                                                    const LaunchContext& context) {
  if (args.empty() || args.front().empty()) return std::nullopt;
  const std::string& first = args.front();
  if (is_bare_program_name(first) && context.path) {
    for (const auto& folder : path_folders(*context.path)) {
      // Joining to cwd leaves an absolute PATH folder as it is and resolves a relative one against
      // the launch's working folder. The first folder that holds a regular file of this name wins.
      if (auto found = find_program_path(join_normalized(cwd / folder, first))) return found;
    }
  }
  // Also reached by a bare name that was not found along PATH. The path is returned even when no
  // such file exists, so the notice can still name it.
  const std::filesystem::path joined = join_normalized(cwd, first);
  if (auto found = find_program_path(joined)) return found;
  return joined;
}

std::expected<std::filesystem::path, std::string> predict_data_folder(
    const std::optional<std::filesystem::path>& data_argument, const std::optional<std::filesystem::path>& program,
    const std::filesystem::path& cwd, const LaunchContext& context) {
  // The order of the checks is the precedence: "--data", QORV_HOME, the "installed" marker, the
  // portable folder, then the home folder. Joining to cwd leaves an absolute path unchanged.
  if (data_argument) return cwd / *data_argument;
  // An empty QORV_HOME counts as unset; joined, it would name the working folder itself.
  if (context.qorv_home && !context.qorv_home->empty()) return cwd / *context.qorv_home;
  if (program && program->has_parent_path()) {
    const std::filesystem::path beside = program_folder(*program);
    const std::filesystem::path marker = beside / "installed";
    std::error_code error;
    const auto marker_status = std::filesystem::status(marker, error);
    // A missing marker is a normal answer. Another error, such as denied access, leaves it unknown
    // whether the program is installed, and going on could predict the wrong folder, so the
    // prediction ends here.
    if (error && error != std::errc::no_such_file_or_directory) {
      return std::unexpected(
          fmt::format("Cannot check {}: {}", display_text(marker), platform::SysError{error.value()}.text()));
    }
    if (std::filesystem::exists(marker_status)) {
      const auto local = platform::local_app_data_folder();
      if (!local) return std::unexpected(missing_local_app_data_error());
      return with_migration_check(*local / "Quorvane" / "data", context);
    }
    const std::filesystem::path portable = beside / "data";
    std::error_code kind_error;
    if (std::filesystem::is_directory(portable, kind_error)) return with_migration_check(portable, context);
    std::error_code link_error;
    // symlink_status looks at the entry itself, so a "data" link whose target is gone still counts
    // as existing and gives this message instead of falling through to the next rule.
    if (std::filesystem::exists(std::filesystem::symlink_status(portable, link_error))) {
      return std::unexpected(fmt::format(
          "Quorvane keeps its data in a folder named {} next to the app, but {} is not a folder.\n\n{}", "data",
          display_text(portable), use_data_flag_hint));
    }
    // No "data" entry was seen beside the program, so the folder is predicted only where its
    // volume can be written; otherwise the home folder applies.
    if (volume_is_writable(portable)) return with_migration_check(portable, context);
  }
  const auto home = home_data_folder(context);
  if (!home) {
    return std::unexpected(std::string(
        "Quorvane found no folder for its data: the home folder is unknown. Start it with --data <folder>."));
  }
  // This is the same folder the migration check takes as its source, so that check is not run for
  // it.
  return *home;
}

Notice evaluate_second_launch(const RunningInstance& running, const std::vector<std::string>& args,
                              const std::string& cwd, const LaunchContext& context) {
  const std::filesystem::path launch_cwd = cwd;
  const auto program = launch_program(args, launch_cwd, context);
  const std::vector<std::string> after_program =
      args.empty() ? std::vector<std::string>{} : std::vector<std::string>(args.begin() + 1, args.end());

  // Starts as the full list, so that options are still compared when "--data" cannot be parsed.
  // After a successful parse only the rest is kept, because the folder comparison already covers
  // "--data".
  std::vector<std::string> options = after_program;
  std::expected<std::filesystem::path, std::string> predicted = std::unexpected(std::string());
  auto data_argument = take_data_argument(after_program);
  if (!data_argument) {
    predicted = std::unexpected(data_argument.error());
  } else {
    options = data_argument->rest;
    predicted = predict_data_folder(data_argument->folder, program, launch_cwd, context);
  }

  Notice notice{"Quorvane is already open", "", false};
  std::vector<std::string> paragraphs;
  if (running.exe) {
    paragraphs.push_back(fmt::format("This window runs {} with its data in {}.", display_text(*running.exe),
                                     display_text(running.data)));
  } else {
    paragraphs.push_back(fmt::format("This window keeps its data in {}.", display_text(running.data)));
  }

  if (!predicted) {
    paragraphs.push_back(predicted.error());
    notice.warning = true;
  } else {
    // Holds only when both programs are known; an unknown one is not reported as different.
    const bool another_program = program && running.exe && !same_path(*program, *running.exe);
    // The same data folder is no conflict, so a different program is mentioned without a warning,
    // and the same program adds no paragraph.
    if (same_path(*predicted, running.data)) {
      if (another_program) {
        paragraphs.push_back(
            fmt::format("{} uses the same data folder, so this window serves it.", display_text(*program)));
      }
    } else {
      const std::string who = another_program ? fmt::format("{} would use", display_text(*program))
                                              : std::string("The Quorvane you started would use");
      paragraphs.push_back(fmt::format("{} {}. Close this window first to work with that data.", who,
                                       display_text(*predicted)));
      notice.warning = true;
    }
  }

  // A launch without options passes, even if this window was started with some. Each list is
  // resolved against its own working folder, so "--project a" started in /w matches
  // "--project=/w/a". The order of the options counts too.
  if (!options.empty() && absolutize_project_arguments(options, launch_cwd) !=
                              absolutize_project_arguments(running.args, running.cwd)) {
    std::string shown;
    for (const auto& option : options) {
      if (!shown.empty()) shown += ' ';
      // Arguments are raw bytes and may not be valid UTF-8, so they are converted for display only
      // after the comparison.
      shown += lossy_utf8(option);
    }
    paragraphs.push_back(fmt::format(
        "It was not started again with {}. Close this window first to start Quorvane with other options.", shown));
    notice.warning = true;
  }

  for (const auto& paragraph : paragraphs) {
    if (!notice.body.empty()) notice.body += "\n\n";
    notice.body += paragraph;
  }
  return notice;
}

}  // namespace qorv
