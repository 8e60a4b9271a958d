/*
 * Builds the server's Config from the command line and the environment. read_config goes through
 * the arguments first and stops at the first bad one, before the environment is consulted; then it
 * settles the data folder and its related settings and collects the test switches. Small helpers
 * keep an unset variable apart from an empty one, and each setting decides whether that difference
 * matters.
 */
#include "config.h"

#include <charconv>
#include <cstdlib>

#include <fmt/format.h>

namespace qorv::demo {
namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// Accepts only text that is a number from end to end: "80" passes, while "80x", " 80", "+80" and
// empty text do not, nor does a value too large for long.
std::optional<long> parse_number(const std::string& text) {
  long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Unset and malformed look the same to the caller, so a default given with value_or covers both.
std::optional<int> env_int(const char* name) {
  auto text = env(name);
  if (!text) return std::nullopt;
  auto value = parse_number(*text);
  if (!value) return std::nullopt;
  return static_cast<int>(*value);
}

TestSwitches read_switches() {
  TestSwitches s;
  s.exit_early = env_int("DEMO_SERVER_EXIT_EARLY");
  s.die_signal = env_int("DEMO_SERVER_DIE_SIGNAL");
  s.crash_after_ms = env_int("DEMO_SERVER_CRASH_AFTER_MS");
  s.crash_code = env_int("DEMO_SERVER_CRASH_CODE").value_or(1);
  s.stderr_text = env("DEMO_SERVER_STDERR").value_or("");
  s.stderr_lines = env_int("DEMO_SERVER_STDERR_LINES").value_or(0);
  if (auto copying = env("DEMO_SERVER_COPYING"))
    s.copying_lines = *copying == "forever" ? -1 : parse_number(*copying).value_or(0);
  s.copying_interval_ms = env_int("DEMO_SERVER_COPYING_INTERVAL_MS").value_or(200);
  s.announce_delay_ms = env_int("DEMO_SERVER_ANNOUNCE_DELAY_MS").value_or(0);
  s.origin = env("DEMO_SERVER_ORIGIN");
  s.data = env("DEMO_SERVER_DATA");
  s.announce_line = env("DEMO_SERVER_ANNOUNCE_LINE");
  // Presence alone counts here: the variable set to empty text, or even to "0", turns the switch
  // on.
  s.no_announce = env("DEMO_SERVER_NO_ANNOUNCE").has_value();
  s.close_stdout = env("DEMO_SERVER_CLOSE_STDOUT").value_or("");
  s.ignore_stdin_end = env("DEMO_SERVER_IGNORE_STDIN_END").has_value();
  s.stop_delay_ms = env_int("DEMO_SERVER_STOP_DELAY_MS").value_or(0);
  s.stop_exit_code = env_int("DEMO_SERVER_STOP_EXIT_CODE").value_or(0);
  s.export_status = env_int("DEMO_SERVER_EXPORT_STATUS");
  s.export_answer = env("DEMO_SERVER_EXPORT_ANSWER");
  if (auto record = env("DEMO_SERVER_RECORD")) s.record = *record;
  if (auto record = env("DEMO_SERVER_STOP_RECORD")) s.stop_record = *record;
  s.frame = env("DEMO_SERVER_FRAME");
  if (auto token = env("DEMO_SERVER_INSTALL_UPDATE")) s.install_update_token = *token;
  s.page_actions = env("DEMO_SERVER_PAGE_ACTIONS");
  if (auto token = env("DEMO_SERVER_OPEN_IN_SLICER")) s.open_in_slicer_token = *token;
  if (auto file = env("DEMO_SERVER_BENCH_FILE")) s.bench_file = *file;
  if (auto file = env("DEMO_SERVER_PAGE_EVENTS")) s.page_events = *file;
  return s;
}

std::filesystem::path default_home() {
  auto home = env("HOME");
  return std::filesystem::path(home && !home->empty() ? *home : ".") / ".quorvane";
}

}  // namespace

// On false, `error` holds the message and `out` is only partly filled.
bool read_config(int argc, char** argv, Config& out, std::string& error) {
  out = {};
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Every argument is kept, ignored ones and values included, so the list mirrors the command
    // line.
    out.arguments.push_back(arg);
    if (arg == "--desktop") {
      out.desktop = true;
    } else if (arg == "--help" || arg == "-h") {
      out.help = true;
    } else if (arg == "--version" || arg == "-v") {
      out.version = true;
    } else if (arg == "--recover" && i == 1) {
      out.recover = true;
    } else if (arg == "--port" || arg == "--host") {
      if (i + 1 >= argc) {
        error = fmt::format("{} needs a value", arg);
        return false;
      }
      // Taking the value here keeps it from being read as an option: "--host --desktop" sets the
      // host to "--desktop" and leaves desktop mode off.
      std::string value = argv[++i];
      out.arguments.push_back(value);
      if (arg == "--host") {
        out.host = value;
        continue;
      }
      auto port = parse_number(value);
      if (!port || *port < 0 || *port > 65535) {
        error = fmt::format("--port needs a number from 0 to 65535, not \"{}\"", value);
        return false;
      }
      out.port = static_cast<int>(*port);  // the last pair applies
    }
    // Other arguments (project files, options of newer desktop programs) are ignored.
  }
  std::error_code ec;
  auto home = env("QORV_HOME");
  // An empty QORV_HOME counts as unset. A relative folder is resolved against the current
  // directory now, so a later change of directory does not move the data.
  out.home = std::filesystem::absolute(home && !home->empty() ? std::filesystem::path(*home) : default_home(), ec);
  out.data_source = env("QORV_DATA_SOURCE").value_or("home");
  out.data_notice = env("QORV_DATA_NOTICE");
  if (auto migrate = env("QORV_MIGRATE_FROM"); migrate && !migrate->empty()) out.migrate_from = *migrate;
  // Empty text is kept as it is; the save route treats an empty token like a missing one.
  out.save_token = env("QORV_SAVE_TOKEN");
  out.command = env("QORV_COMMAND");
  out.switches = read_switches();
  return true;
}

}  // namespace qorv::demo
