#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launch_options.h"

// The program's command line. Arguments are byte strings as the system gave them (without the
// program path); every comparison is of a whole argument, and arguments that are not UTF-8 pass
// through unchanged.
namespace qorv {

namespace argument_words {
inline constexpr std::string_view remove_desktop_updates = "--remove-desktop-updates";
inline constexpr std::string_view finish_desktop_update = "--finish-desktop-update";
inline constexpr std::string_view import_qorv = "--import-qorv";
inline constexpr std::string_view data = "--data";
inline constexpr std::string_view data_prefix = "--data=";
inline constexpr std::string_view headless = "--headless";
inline constexpr std::string_view help = "--help";
inline constexpr std::string_view help_short = "-h";
inline constexpr std::string_view version = "--version";
inline constexpr std::string_view version_short = "-v";
inline constexpr std::string_view recover = "--recover";
}  // namespace argument_words

// The project file of a launch through the file association: the whole list is "--import-qorv"
// and an absolute file ending in ".qorv" (any letter case), optionally followed by "--data" and a
// non-empty folder. The file need not exist.
std::optional<std::filesystem::path> parse_import_argument(const std::vector<std::string>& args);

// Takes "--data <folder>" and "--data=<folder>" out of the list; the last one given wins.
// "--data needs a folder." when a folder is missing or empty.
DataArgumentResult take_data_argument(const std::vector<std::string>& args);

// The arguments for command mode, when the list asks for it: every "--headless" removed, or the
// list unchanged when help or version is asked or it starts with "--recover".
std::optional<std::vector<std::string>> command_mode_arguments(const std::vector<std::string>& args);

// Whether any argument is "--help", "-h", "--version" or "-v".
bool wants_help_or_version(const std::vector<std::string>& args);

}  // namespace qorv
