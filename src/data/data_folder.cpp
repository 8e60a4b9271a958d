#include "data/data_folder.h"

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "data/folder_checks.h"
#include "data/migration_source.h"
#include "platform/executable.h"
#include "platform/known_folders.h"
#include "platform/private_folders.h"
#include "platform/sys_error.h"
#include "text.h"

namespace qorv {

namespace fs = std::filesystem;

std::string_view data_source_label(DataSource source) {
  switch (source) {
    case DataSource::flag: return "flag";
    case DataSource::env: return "env";
    case DataSource::installed: return "installed";
    case DataSource::portable: return "portable";
    case DataSource::home: return "home";
  }
  // Reached only for a value outside the enumerators. With no default case, a compiler's switch
  // warning can point out an enumerator added later without a label.
  return "home";
}

std::string data_folder_label(const std::optional<fs::path>& folder) {
  return folder ? display_text(*folder) : std::string(".quorvane");
}

std::string missing_local_app_data_error() { return "Cannot locate local application data for the installed app."; }

DataFolderInputs DataFolderInputs::from_system() {
  DataFolderInputs inputs;
  // An empty QORV_HOME is dropped here, because the choice treats a present value as a folder the
  // user asked for.
  if (auto value = platform::environment_value("QORV_HOME"); value && !value->empty()) inputs.qorv_home = std::move(*value);
  if (auto exe = platform::own_executable_path()) inputs.executable = std::move(*exe);
  inputs.local_app_data = platform::local_app_data_folder();
  inputs.home = platform::home_folder();
  inputs.current_folder = platform::current_folder().value_or(fs::path());
  return inputs;
}

namespace {

using Choice = std::expected<DataFolder, std::string>;

// Serves the flag, environment and home choices, none of which looks for data to migrate, so both
// optional fields stay empty. The folder is created if needed and probed before it is returned.
Choice checked(const fs::path& folder, DataSource source, std::string_view description) {
  if (auto ok = check_writable_folder(folder, description); !ok) return std::unexpected(ok.error());
  return DataFolder{folder, source, std::nullopt, std::nullopt};
}

// Does not test whether the folder can be written; callers must have settled that first. The
// search runs before the path is moved into the result, since it still reads it. A search that
// fails makes the whole choice fail.
Choice with_migration(fs::path folder, DataSource source, const std::optional<fs::path>& home_data) {
  auto found = find_migration_source(folder, home_data);
  if (!found) return std::unexpected(found.error());
  return DataFolder{std::move(folder), source, std::nullopt, std::move(*found)};
}

// The installed app's folder or the portable one. None: go on with the home folder, with the
// notice (when one was made) for the user.
std::optional<Choice> choose_beside_executable(const fs::path& executable, const DataFolderInputs& inputs,
                                               const std::optional<fs::path>& home_data,
                                               std::optional<std::string>& notice) {
  const fs::path marker = fs::path(executable).replace_filename("installed");
  std::error_code error;
  const bool installed = fs::exists(marker, error);
  if (error) {
    return std::unexpected(
        fmt::format("Cannot check {}: {}", display_text(marker), platform::SysError{error.value()}.text()));
  }
  if (installed) {
    if (!inputs.local_app_data) return std::unexpected(missing_local_app_data_error());
    const fs::path folder = *inputs.local_app_data / "Quorvane" / "data";
    if (auto ok = check_writable_folder(folder, "the installed app's data folder"); !ok) {
      return std::unexpected(ok.error());
    }
    return with_migration(folder, DataSource::installed, home_data);
  }

  if (!executable.has_parent_path()) return std::nullopt;
  const fs::path portable = executable.parent_path() / "data";
  if (fs::is_directory(portable, error)) {
    if (auto probed = probe_write(portable); !probed) {
      return std::unexpected(fmt::format(
          "Quorvane keeps its data in {}, but cannot write there: {}\n\nMake the folder writable, or start Quorvane "
          "with --data <folder> to keep the data in another folder.",
          display_text(portable), probed.error().text()));
    }
  } else if (auto created = platform::create_private_folder(portable); !created) {
    if (created.error().code == EEXIST) {
      if (fs::is_directory(portable, error)) {
        if (auto ok = check_data_folder_writable(portable); !ok) return std::unexpected(ok.error());
      } else {
        return std::unexpected(fmt::format(
            "Quorvane keeps its data in a folder named {} next to the app, but {} is not a folder.\n\nMove it away, "
            "or start Quorvane with --data <folder> to keep the data in another folder.",
            "data", display_text(portable)));
      }
    } else {
      notice = fmt::format("Quorvane could not create its data folder {} ({}), so it keeps its data in {}.",
                           display_text(portable), created.error().text(), data_folder_label(home_data));
      return std::nullopt;
    }
  }
  // A folder created just now is used without a probe: creating it proved the place writable.
  return with_migration(portable, DataSource::portable, home_data);
}

}  // namespace

std::expected<DataFolder, std::string> choose_data_folder(const std::optional<fs::path>& data_flag,
                                                          const DataFolderInputs& inputs) {
  // Joining with an absolute path yields that path alone: "/work" with "d" gives "/work/d", with
  // "/srv/d" it gives "/srv/d". A folder that fails its check is reported at once; the later
  // candidates are not tried in its place.
  if (data_flag) return checked(inputs.current_folder / *data_flag, DataSource::flag, "the folder given with --data");
  if (inputs.qorv_home) {
    return checked(inputs.current_folder / fs::path(*inputs.qorv_home), DataSource::env, "the folder QORV_HOME names");
  }

  std::optional<fs::path> home_data;
  if (inputs.home) home_data = *inputs.home / ".quorvane";

  std::optional<std::string> notice;
  if (inputs.executable) {
    // A value here is final whether it holds a folder or an error. Only the empty optional
    // continues to the home folder.
    if (auto choice = choose_beside_executable(*inputs.executable, inputs, home_data, notice)) return std::move(*choice);
  }

  if (!home_data) {
    return std::unexpected(
        std::string("Quorvane found no folder for its data: the home folder is unknown. Start it with --data <folder>."));
  }
  auto home = checked(*home_data, DataSource::home, "the data folder in the home folder");
  // The notice is attached only on success; if the home folder fails too, its error message is
  // returned alone.
  if (home) home->notice = std::move(notice);
  return home;
}

std::expected<ResolvedDataFolder, std::string> resolve_data_folder(const DataArgumentResult& data_argument,
                                                                   CopyFolderChannel::Sender& unpack_folder) {
  if (!data_argument) return std::unexpected(data_argument.error());
  auto folder = choose_data_folder(data_argument->folder, DataFolderInputs::from_system());
  if (!folder) return std::unexpected(folder.error());
  // Sent only once the folder is proven, and before the path is moved into the result below.
  unpack_folder.send(folder->path / "cache" / "server");
  return ResolvedDataFolder{std::move(*folder), data_argument->rest};
}

std::vector<std::pair<std::string, std::string>> server_environment(const DataFolder& folder) {
  std::vector<std::pair<std::string, std::string>> environment;
  environment.emplace_back("QORV_HOME", folder.path.native());
  environment.emplace_back("QORV_DATA_SOURCE", std::string(data_source_label(folder.source)));
  // The optional variables are left out rather than set to empty values, so their presence alone
  // carries meaning.
  if (folder.notice) environment.emplace_back("QORV_DATA_NOTICE", *folder.notice);
  if (folder.migrate_from) environment.emplace_back("QORV_MIGRATE_FROM", folder.migrate_from->native());
  return environment;
}

}  // namespace qorv
