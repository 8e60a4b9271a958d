/*
 * Interprets the program's argument list without touching the file system or keeping state between
 * calls. Each parser reads the same list of byte strings and returns a fresh value, so the
 * caller's list stays as it was. An empty optional means the list does not ask for that mode,
 * while a missing data folder comes back as an error text.
 */
#include "command_line.h"

#include <algorithm>

#include "text.h"

namespace qorv {

namespace words = argument_words;

namespace {

bool has_qorv_extension(const std::filesystem::path& file) {
  const std::string extension = file.extension().native();
  // The length test comes first, so an empty extension is rejected before its first character is
  // read. "/p/A.QORV" gives ".QORV", then "qorv"; only ASCII letters are folded, whatever the
  // locale.
  if (extension.size() != 5 || extension[0] != '.') return false;
  std::string lower = extension.substr(1);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return lower == "qorv";
}

}  // namespace

std::optional<std::filesystem::path> parse_import_argument(const std::vector<std::string>& args) {
  const bool pair_alone = args.size() == 2;
  const bool pair_with_data = args.size() == 4 && args[2] == words::data && !args[3].empty();
  // Passing the length tests guarantees that args[0] and args[1] exist.
  if (!(pair_alone || pair_with_data) || args[0] != words::import_qorv) return std::nullopt;
  std::filesystem::path file(args[1]);
  if (!file.is_absolute() || !has_qorv_extension(file)) return std::nullopt;
  return file;
}

DataArgumentResult take_data_argument(const std::vector<std::string>& args) {
  static const std::string missing_folder = "--data needs a folder.";
  DataArgument outcome;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == words::data) {
      if (i + 1 >= args.size() || args[i + 1].empty()) return std::unexpected(missing_folder);
      // The increment consumes the folder, so it does not reach the remaining arguments.
      outcome.folder = std::filesystem::path(args[++i]);
    } else if (arg.starts_with(words::data_prefix) && is_valid_utf8(arg)) {
      // "--data=/x" is cut after its seven-character prefix, leaving "/x".
      if (arg.size() == words::data_prefix.size()) return std::unexpected(missing_folder);
      outcome.folder = std::filesystem::path(arg.substr(words::data_prefix.size()));
    } else {
      outcome.rest.push_back(arg);
    }
  }
  return outcome;
}

bool wants_help_or_version(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(), [](const std::string& arg) {
    return arg == words::help || arg == words::help_short || arg == words::version || arg == words::version_short;
  });
}

std::optional<std::vector<std::string>> command_mode_arguments(const std::vector<std::string>& args) {
  if (std::find(args.begin(), args.end(), words::headless) != args.end()) {
    std::vector<std::string> rest;
    std::copy_if(args.begin(), args.end(), std::back_inserter(rest),
                 [](const std::string& arg) { return arg != words::headless; });
    // "--headless" alone yields an empty list, which still selects command mode, unlike no value.
    return rest;
  }
  if (wants_help_or_version(args) || (!args.empty() && args[0] == words::recover)) return args;
  return std::nullopt;
}

}  // namespace qorv
