/*
 * Starts the desktop program as a child process on a temporary folder and lets a test follow it
 * through the files that appear there. The constructor settles the paths and passes them on in the
 * arguments and the environment; the readers open their file anew at each call, and the waits poll
 * those readers through `eventually`. Windows are found and closed from outside with xdotool. An
 * exit collected by wait_exit sets `ended_`, which tells the destructor that there is nothing left
 * to kill. The free functions at the end need only a process id, a window id or a folder.
 */
#include "e2e/program_run.h"

#include <signal.h>
#include <stdio.h>

#include <cstring>

#include <fstream>
#include <sstream>
#include <thread>

namespace qorv::test {

namespace fs = std::filesystem;

// The condition is checked before the deadline, so it runs at least once even with a limit of
// zero. With 120 ms and a quick condition the checks come at about 0, 50, 100 and 150 ms, and the
// last one may still succeed.
bool eventually(std::chrono::milliseconds limit, const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// A file that does not exist yet gives an empty list. A line that does not parse, such as one
// still being written, is skipped without an exception, and a later poll can read it whole.
std::vector<nlohmann::json> read_json_lines(const fs::path& file) {
  std::vector<nlohmann::json> out;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    auto value = nlohmann::json::parse(line, nullptr, false);
    if (!value.is_discarded()) out.push_back(std::move(value));
  }
  return out;
}

// Counts only lines that already end in a newline, since plain text has no parse that would reveal
// a half-written one. With the prefix "notice ", the text "notice {}\nnoti" gives just "{}".
std::vector<std::string> read_page_events(const fs::path& file, std::string_view prefix) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  std::vector<std::string> found;
  for (std::size_t at = 0, end; (end = all.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string_view line(all.data() + at, end - at);
    if (line.starts_with(prefix)) found.emplace_back(line.substr(prefix.size()));
  }
  return found;
}

ProgramRun::ProgramRun(const TempDir& dir, Options options) : root_(dir.path()), data_(dir / "data") {
  dialog_record_ = root_ / "dialogs.jsonl";
  file_dialog_record_ = root_ / "file-dialogs.jsonl";
  server_record_ = root_ / "server-starts.jsonl";
  stop_record_ = root_ / "server-stops.jsonl";
  page_events_ = root_ / "page-events.txt";
  // `data` is not among these: the program creates it itself, and the test of folder modes depends
  // on that.
  for (const char* folder : {"home", "xdg-data", "xdg-cache", "xdg-config"}) fs::create_directories(root_ / folder);

  platform::SpawnOptions spawn;
  spawn.program = options.real_dialogs ? QORV_PROGRAM_PATH : QORV_SCRIPTED_PROGRAM_PATH;
  // With whole_command_line the test's args are all the program gets, so it must name a data
  // folder itself if it wants log() to find anything.
  if (!options.whole_command_line) spawn.args = {"--data", data_.string(), "--port", "0"};
  spawn.args.insert(spawn.args.end(), options.args.begin(), options.args.end());

  // Puts a line break between entries and none at the end: {"a", "b"} becomes "a\nb", and an empty
  // list an empty text. Nothing is escaped, so an entry must not contain a line break.
  auto lines_of = [](const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
    return text;
  };
  const std::string answers = lines_of(options.dialog_answers);
  platform::Environment environment = platform::current_environment();
  // Values set in the shell that runs the tests must not reach the program. The test's own
  // environment is added further down, so it can still set either one.
  std::erase_if(environment, [](const auto& pair) { return pair.first == "QORV_HOME" || pair.first == "QORV_RECOVERY_INSTALL"; });
  environment = platform::environment_with(
      std::move(environment), {
                                  {"HOME", (root_ / "home").string()},
                                  {"XDG_DATA_HOME", (root_ / "xdg-data").string()},
                                  {"XDG_CACHE_HOME", (root_ / "xdg-cache").string()},
                                  {"XDG_CONFIG_HOME", (root_ / "xdg-config").string()},
                                  {"DEMO_SERVER_RECORD", server_record_.string()},
                                  {"DEMO_SERVER_STOP_RECORD", stop_record_.string()},
                                  {"DEMO_SERVER_PAGE_EVENTS", page_events_.string()},
                              });
  // With real dialogs the program is not told of the two record files, so dialogs() and
  // file_dialogs() have nothing to read.
  if (!options.real_dialogs) {
    environment = platform::environment_with(std::move(environment),
                                             {{"QORV_TEST_DIALOG_ANSWERS", answers},
                                              {"QORV_TEST_DIALOG_RECORD", dialog_record_.string()},
                                              {"QORV_TEST_DIALOG_PATHS", lines_of(options.dialog_paths)},
                                              {"QORV_TEST_FILE_DIALOG_RECORD", file_dialog_record_.string()}});
  }
  spawn.environment = platform::environment_with(std::move(environment), options.environment);
  spawn.stdin_handle = platform::Stdio::null_device();
  auto started = platform::spawn(spawn);
  // An exception from the constructor means the destructor does not run, so it never acts on a
  // process that was not started.
  if (!started) throw std::runtime_error("could not start the program: " + started.error().text());
  process_ = std::move(*started);
}

// Ends a program whose exit no test collected, for example after a failed ASSERT. The wait reaps
// it, so it has stopped writing to the folder before the test's TempDir goes away.
ProgramRun::~ProgramRun() {
  if (!ended_) {
    (void)process_.kill();
    (void)process_.wait();
  }
}

std::string ProgramRun::log() const {
  std::ifstream in(data_ / "logs" / "desktop.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Searches the log from its start at each poll, so a text logged earlier satisfies it at once.
bool ProgramRun::wait_for_log(std::string_view text, std::chrono::milliseconds limit) const {
  return eventually(limit, [&] { return log().find(text) != std::string::npos; });
}

std::vector<nlohmann::json> ProgramRun::dialogs() const { return read_json_lines(dialog_record_); }

// `count` is the total since the start, not the number of new dialogs: after one dialog, wait for
// 2 to see the next.
bool ProgramRun::wait_for_dialogs(std::size_t count, std::chrono::milliseconds limit) const {
  return eventually(limit, [&] { return dialogs().size() >= count; });
}

std::vector<nlohmann::json> ProgramRun::file_dialogs() const { return read_json_lines(file_dialog_record_); }

std::vector<nlohmann::json> ProgramRun::server_starts() const { return read_json_lines(server_record_); }

std::vector<nlohmann::json> ProgramRun::server_stops() const { return read_json_lines(stop_record_); }

bool ProgramRun::wait_for_server_starts(std::size_t count, std::chrono::milliseconds limit) const {
  return eventually(limit, [&] { return server_starts().size() >= count; });
}

std::vector<std::string> ProgramRun::page_events(std::string_view prefix) const {
  return read_page_events(page_events_, prefix);
}

bool ProgramRun::wait_for_page_event(std::string_view prefix, std::chrono::milliseconds limit, std::size_t count) const {
  return eventually(limit, [&] { return page_events(prefix).size() >= count; });
}

// The outer layer of the result is empty when the wait failed, the inner one while the program
// still runs. Both come back as nullopt and leave `ended_` false, so the destructor still kills
// the program.
std::optional<platform::ExitStatus> ProgramRun::wait_exit(std::chrono::milliseconds limit) {
  auto status = process_.wait_for(limit);
  if (status && *status) {
    ended_ = true;
    return **status;
  }
  return std::nullopt;
}

std::string ProgramRun::exit_text(std::chrono::milliseconds limit) {
  auto status = wait_exit(limit);
  return status ? status->text() : "still running";
}

// `limit` covers only the exit; finding the window may take up to 15 seconds before that.
std::string ProgramRun::close_window_and_wait(std::chrono::milliseconds limit) {
  if (!close_window_of(pid())) return "no window to close";
  return exit_text(limit);
}

// Starts the program a second time on the folders of an existing run, so the folder names must
// match those in the ProgramRun constructor. Gives nullopt if it cannot start or has not ended
// after 20 seconds, in which case it is killed and reaped.
std::optional<platform::ExitStatus> launch_again(const TempDir& dir, const std::vector<std::string>& args) {
  platform::SpawnOptions spawn;
  spawn.program = QORV_SCRIPTED_PROGRAM_PATH;
  spawn.args = args;
  spawn.environment = platform::environment_with(platform::current_environment(),
                                                 {{"HOME", (dir / "home").string()},
                                                  {"XDG_DATA_HOME", (dir / "xdg-data").string()},
                                                  {"XDG_CACHE_HOME", (dir / "xdg-cache").string()},
                                                  {"XDG_CONFIG_HOME", (dir / "xdg-config").string()}});
  spawn.stdin_handle = platform::Stdio::null_device();
  auto process = platform::spawn(spawn);
  if (!process) return std::nullopt;
  auto status = process->wait_for(std::chrono::seconds(20));
  if (!status || !*status) {
    (void)process->kill();
    (void)process->wait();
    return std::nullopt;
  }
  return **status;
}

// The test for an empty id is needed because the pipeline takes the status of head, which succeeds
// without input. The key goes to whichever window has the focus, so the window is activated first.
// True means that the key was sent, not that the window has closed.
bool close_window_of(int pid) {
  // The window may still be hidden, waiting for its first paint.
  const std::string command = "id=$(xdotool search --onlyvisible --pid " + std::to_string(pid) +
                              " 2>/dev/null | head -n 1) && [ -n \"$id\" ] && xdotool windowactivate --sync \"$id\" && "
                              "xdotool key --clearmodifiers alt+F4";
  return eventually(std::chrono::seconds(15), [&] { return std::system(command.c_str()) == 0; });
}

// xdotool prints one window id per line. The list is empty when no window is visible and also when
// the command cannot be started.
std::vector<std::string> visible_windows_of(int pid) {
  const std::string command = "xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null";
  std::vector<std::string> windows;
  if (FILE* out = ::popen(command.c_str(), "r")) {
    char line[64];
    while (std::fgets(line, sizeof line, out)) {
      std::string id(line);
      while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
      if (!id.empty()) windows.push_back(id);
    }
    ::pclose(out);
  }
  return windows;
}

// Returns standard output alone and drops the exit status, so a command that fails silently looks
// like one with nothing to say. Lines longer than the buffer arrive in pieces and are joined
// again: 300 characters come as 255 and then 45 with the newline.
std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
  }
  return out;
}

// Both texts go into the shell command unquoted: `window` is an id as visible_windows_of returns
// it, and `keys` may hold several xdotool key names separated by spaces.
bool press_keys_in(const std::string& window, const std::string& keys) {
  const std::string command =
      "xdotool windowactivate --sync " + window + " && xdotool key --clearmodifiers " + keys;
  return std::system(command.c_str()) == 0;
}

}  // namespace qorv::test
