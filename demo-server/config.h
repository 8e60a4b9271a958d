#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qorv::demo {

// Ways to make the server misbehave, for the desktop program's tests; each comes from an
// environment variable named in README.md. All are off by default.
struct TestSwitches {
  std::optional<int> exit_early;          // DEMO_SERVER_EXIT_EARLY: exit code before listening
  std::optional<int> die_signal;          // DEMO_SERVER_DIE_SIGNAL: die by this signal
  std::optional<int> crash_after_ms;      // DEMO_SERVER_CRASH_AFTER_MS: end this long after ready
  int crash_code = 1;                     // DEMO_SERVER_CRASH_CODE
  std::string stderr_text;                // DEMO_SERVER_STDERR: written to standard error first
  int stderr_lines = 0;                   // DEMO_SERVER_STDERR_LINES: numbered error lines
  long copying_lines = 0;                 // DEMO_SERVER_COPYING: count, or "forever" (-1)
  int copying_interval_ms = 200;          // DEMO_SERVER_COPYING_INTERVAL_MS
  int announce_delay_ms = 0;              // DEMO_SERVER_ANNOUNCE_DELAY_MS
  std::optional<std::string> origin;      // DEMO_SERVER_ORIGIN: announced instead of the real one
  std::optional<std::string> data;        // DEMO_SERVER_DATA: announced instead of QORV_HOME
  std::optional<std::string> announce_line;  // DEMO_SERVER_ANNOUNCE_LINE: replaces the ready line
  bool no_announce = false;               // DEMO_SERVER_NO_ANNOUNCE
  std::string close_stdout;               // DEMO_SERVER_CLOSE_STDOUT: "before" or "after" ready
  bool ignore_stdin_end = false;          // DEMO_SERVER_IGNORE_STDIN_END
  int stop_delay_ms = 0;                  // DEMO_SERVER_STOP_DELAY_MS
  int stop_exit_code = 0;                 // DEMO_SERVER_STOP_EXIT_CODE
  std::optional<int> export_status;       // DEMO_SERVER_EXPORT_STATUS: answer status of exports
  std::optional<std::string> export_answer;  // DEMO_SERVER_EXPORT_ANSWER: answer body of exports
  std::optional<std::filesystem::path> record;  // DEMO_SERVER_RECORD: arguments and environment
  std::optional<std::filesystem::path> stop_record;  // DEMO_SERVER_STOP_RECORD: how it stopped
  std::optional<std::string> frame;       // DEMO_SERVER_FRAME: a sandboxed frame's page
  // DEMO_SERVER_INSTALL_UPDATE: while this file exists, the next page load installs an update
  std::optional<std::filesystem::path> install_update_token;
  // DEMO_SERVER_PAGE_ACTIONS: the page's actions (labels separated by "|") that each page load runs
  std::optional<std::string> page_actions;
  // DEMO_SERVER_OPEN_IN_SLICER: while this file exists, the next page load opens the model in the
  // slicer of the printer whose key the file holds
  std::optional<std::filesystem::path> open_in_slicer_token;
  // DEMO_SERVER_BENCH_FILE: served at /api/bench-file; the page times a fetch of it beside each
  // read of a dropped file
  std::optional<std::filesystem::path> bench_file;
  // DEMO_SERVER_PAGE_EVENTS: what the page reports it received, one line each, appended here
  std::optional<std::filesystem::path> page_events;
};

struct Config {
  bool desktop = false;
  bool help = false;
  bool version = false;
  bool recover = false;
  std::string host = "127.0.0.1";
  int port = 4820;  // 0: any free port
  std::vector<std::string> arguments;

  std::filesystem::path home;  // absolute
  std::string data_source;
  std::optional<std::string> data_notice;
  std::optional<std::filesystem::path> migrate_from;
  std::optional<std::string> save_token;
  std::optional<std::string> command;

  TestSwitches switches;
};

// Reads the command line and the environment; false with a message for an unusable argument.
bool read_config(int argc, char** argv, Config& out, std::string& error);

}  // namespace qorv::demo
