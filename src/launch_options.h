#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "server/unpack_thread.h"

namespace qorv {

// The outcome of take_data_argument: the last "--data" folder and every other argument.
// Arguments are byte strings as the system gave them; they need not be valid UTF-8.
struct DataArgument {
  std::optional<std::filesystem::path> folder;
  std::vector<std::string> rest;
};

using DataArgumentResult = std::expected<DataArgument, std::string>;

// What the entry hands to the windowed application.
struct LaunchOptions {
  // The whole command line as the system gave it, program first: what a running instance is
  // handed when this launch is a second one.
  std::vector<std::string> argv;
  // Used once by resolve_data_folder (through open_desktop_log) to send the copy folder.
  CopyFolderChannel::Sender unpack_folder;
  DataArgumentResult data_argument;
  // Joined later by the server-start thread.
  UnpackThread unpack_thread;
  // The project file of an "--import-qorv" pair: the first entry of the project-file queue.
  std::optional<std::filesystem::path> project_file;
};

}  // namespace qorv
