#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "support/temp_dir.h"

namespace qorv::test {

// One run of the windowed program in a folder of its own: its own HOME, XDG folders and data
// folder, the server on any free port, dialogs answered by the scripted dialog layer from
// `dialog_answers` and recorded, every server start recorded by the demo server, and what the
// workspace page reports it received kept in a file of its own.
class ProgramRun {
 public:
  struct Options {
    std::vector<std::string> args;           // after "--data <folder> --port 0"
    platform::Environment environment;       // added to the inherited one
    std::vector<std::string> dialog_answers;  // button labels in order; "" closes the dialog
    std::vector<std::string> dialog_paths;    // answers of the file dialogs in order; "" cancels
    // The program users run, with the system's dialogs (answered with keys), in place of the
    // scripted dialog layer.
    bool real_dialogs = false;
    // `args` are the whole command line: no "--data <folder> --port 0" before them.
    bool whole_command_line = false;
  };

  ProgramRun(const TempDir& dir, Options options);
  ~ProgramRun();  // kills the program if it still runs
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  const std::filesystem::path& data_folder() const { return data_; }
  std::string log() const;
  // Waits until the desktop log holds `text`; false after `limit`.
  bool wait_for_log(std::string_view text, std::chrono::milliseconds limit) const;
  // The dialogs the program showed so far: one JSON object each (title, message, kind, buttons).
  std::vector<nlohmann::json> dialogs() const;
  bool wait_for_dialogs(std::size_t count, std::chrono::milliseconds limit) const;
  // The file dialogs the program showed so far: one JSON object each (dialog, suggested_name,
  // start_folder, filters, parent, title, answer).
  std::vector<nlohmann::json> file_dialogs() const;
  // One JSON object per server start ("args", "env", "pid").
  std::vector<nlohmann::json> server_starts() const;
  // One JSON object per server that stopped on request ("code", "pid", "stopped").
  std::vector<nlohmann::json> server_stops() const;
  bool wait_for_server_starts(std::size_t count, std::chrono::milliseconds limit) const;
  // What the workspace page reported so far, in order (see read_page_events).
  std::vector<std::string> page_events(std::string_view prefix = {}) const;
  // Waits until at least `count` reports start with `prefix`; false after `limit`.
  bool wait_for_page_event(std::string_view prefix, std::chrono::milliseconds limit, std::size_t count = 1) const;

  int pid() const { return process_.pid(); }
  // The exit status once the program has ended within `limit`; none while it still runs.
  std::optional<platform::ExitStatus> wait_exit(std::chrono::milliseconds limit);
  // The same as text ("exit code: 0"), or "still running".
  std::string exit_text(std::chrono::milliseconds limit);
  // Closes the window as a user does, then exit_text.
  std::string close_window_and_wait(std::chrono::milliseconds limit = std::chrono::seconds(30));

 private:
  std::filesystem::path root_;
  std::filesystem::path data_;
  std::filesystem::path dialog_record_;
  std::filesystem::path file_dialog_record_;
  std::filesystem::path server_record_;
  std::filesystem::path stop_record_;
  std::filesystem::path page_events_;
  platform::Process process_;
  bool ended_ = false;
};

// Starts the scripted program again with `args` (the program path is added first) in the HOME and
// XDG folders of `dir`, as a ProgramRun there does, and waits for it to hand its launch over and
// end; none when it could not start or did not end within 20 seconds.
std::optional<platform::ExitStatus> launch_again(const TempDir& dir, const std::vector<std::string>& args);

// Polls `condition` every 50 ms until it holds or `limit` has passed.
bool eventually(std::chrono::milliseconds limit, const std::function<bool()>& condition);

// Closes the program's window the way a user does (Alt+F4 through the window manager), once it
// is visible.
bool close_window_of(int pid);

// The visible windows of the process, oldest first.
std::vector<std::string> visible_windows_of(int pid);

// Types `keys` (xdotool key names) into the window after giving it the focus.
bool press_keys_in(const std::string& window, const std::string& keys);

// What the shell command writes on its standard output.
std::string output_of(const std::string& command);


// The reports of the workspace page in `file` (the demo server's DEMO_SERVER_PAGE_EVENTS, one
// line each: "notices ready", "notice {...}"), in order: of those that start with `prefix`, the
// rest after it. A line still being written is left out.
std::vector<std::string> read_page_events(const std::filesystem::path& file, std::string_view prefix = {});

// A JSON-lines file read whole; lines that do not parse are skipped.
std::vector<nlohmann::json> read_json_lines(const std::filesystem::path& file);

}  // namespace qorv::test
