// A stop signal to the windowed program (a logout's SIGTERM or SIGHUP, Ctrl+C's SIGINT) ends it
// the way closing its window does, also while a dialog is open.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <functional>

#include "e2e/program_run.h"
#include "support/window_stack.h"

namespace qorv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(StopSignals, EachEndsTheRunAsClosingTheWindowDoesWithTheServerStoppedCleanly) {
  const std::pair<int, const char*> signals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
  for (const auto& [number, name] : signals) {
    SCOPED_TRACE(name);
    TempDir dir;
    ProgramRun run(dir, {});
    ASSERT_TRUE(run.wait_for_log("startup navigated", 90s)) << run.log();
    ASSERT_TRUE(run.wait_for_server_starts(1, 5s));
    const int server = run.server_starts()[0].at("pid").get<int>();

    ASSERT_EQ(::kill(run.pid(), number), 0);
    EXPECT_EQ(run.exit_text(30s), "exit code: 0");
    // The server was asked to stop through the end of its input, and ended with code 0.
    const auto stops = run.server_stops();
    ASSERT_EQ(stops.size(), 1u) << run.log();
    EXPECT_EQ(stops[0].at("pid"), server);
    EXPECT_EQ(stops[0].at("stopped"), "end of input");
    EXPECT_EQ(stops[0].at("code"), 0);
    EXPECT_NE(run.log().find(std::string(name) + " received: closing the window"), std::string::npos) << run.log();
    EXPECT_TRUE(run.dialogs().empty());
  }
}

// The system's own save dialog (GtkFileChooserDialog by its window role), once it is on screen.
std::optional<std::string> file_chooser_of(int pid) {
  for (const std::string& window : visible_windows_of(pid)) {
    if (output_of("xprop -id " + window + " WM_WINDOW_ROLE").find("\"GtkFileChooserDialog\"") != std::string::npos)
      return window;
  }
  return std::nullopt;
}

// The visible dialog windows of the process other than `besides`.
std::vector<std::string> other_dialogs_of(int pid, const std::optional<std::string>& besides) {
  std::vector<std::string> dialogs;
  for (const std::string& window : visible_windows_of(pid)) {
    if (window != besides && is_dialog_window(std::stoul(window))) dialogs.push_back(window);
  }
  return dialogs;
}

// Types `path` into the save dialog and presses Return, as a user answering it does.
bool type_into_chooser(const std::string& chooser, const std::string& path) {
  const std::string keys = "xdotool windowactivate --sync " + chooser + " && sleep 0.5 && xdotool key --clearmodifiers ctrl+a && "
                           "xdotool type --delay 20 '" + path + "' && xdotool key --clearmodifiers Return";
  return std::system(keys.c_str()) == 0;
}

// A stop signal ends the program within a few seconds whatever dialog is open: the system's save
// dialog, GTK's own "replace it?" question over it (which runs a loop of its own), the program's
// own question, and an error message. The exit path still logs, stops the server and ends with
// code 0; the calls that wait on the dialogs get no answer.
TEST(StopSignals, EachEndsTheProgramWhateverDialogIsOpen) {
  struct Case {
    const char* dialog;
    platform::Environment environment;
    bool server_runs;
    // Brings the dialog up in the run of `dir`; false when it did not come.
    std::function<bool(ProgramRun&, const TempDir&)> open;
  };
  const auto out = [](const TempDir& dir) { return dir / "out"; };
  const Case cases[] = {
      {"the save dialog", {{"DEMO_SERVER_PAGE_ACTIONS", "Save component"}}, true,
       [](ProgramRun& run, const TempDir&) { return eventually(30s, [&] { return file_chooser_of(run.pid()).has_value(); }); }},
      {"GTK's replace question over the save dialog", {{"DEMO_SERVER_PAGE_ACTIONS", "Save component"}}, true,
       [&](ProgramRun& run, const TempDir& dir) {
         std::optional<std::string> chooser;
         if (!eventually(30s, [&] { return (chooser = file_chooser_of(run.pid())).has_value(); })) return false;
         if (!type_into_chooser(*chooser, (out(dir) / "bracket.json").string())) return false;
         return eventually(10s, [&] { return !other_dialogs_of(run.pid(), chooser).empty(); });
       }},
      {"the program's own question", {{"DEMO_SERVER_PAGE_ACTIONS", "Save component"}}, true,
       [&](ProgramRun& run, const TempDir& dir) {
         std::optional<std::string> chooser;
         if (!eventually(30s, [&] { return (chooser = file_chooser_of(run.pid())).has_value(); })) return false;
         // Without its extension the name is completed to the existing file: the program asks.
         if (!type_into_chooser(*chooser, (out(dir) / "bracket").string())) return false;
         return eventually(10s, [&] {
           return !file_chooser_of(run.pid()) && !other_dialogs_of(run.pid(), std::nullopt).empty();
         });
       }},
      {"an error message", {{"DEMO_SERVER_ANNOUNCE_LINE", "garbage"}}, false,
       [](ProgramRun& run, const TempDir&) {
         return eventually(90s, [&] { return !other_dialogs_of(run.pid(), std::nullopt).empty(); });
       }},
  };
  const std::pair<int, const char*> signals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
  for (const Case& c : cases) {
    for (const auto& [number, name] : signals) {
      SCOPED_TRACE(std::string(c.dialog) + ", " + name);
      TempDir dir;
      fs::create_directories(out(dir));
      write_file(out(dir) / "bracket.json", "kept");
      ProgramRun run(dir, {.environment = c.environment, .real_dialogs = true});
      if (c.server_runs) {
        ASSERT_TRUE(run.wait_for_log("startup navigated", 90s)) << run.log();
      }
      ASSERT_TRUE(c.open(run, dir)) << "the dialog did not come\n" << run.log();

      ASSERT_EQ(::kill(run.pid(), number), 0);
      // Bounded generously: the fault this guards against is a program that never ends, and a
      // server stopped while the page is still loading may take some seconds.
      EXPECT_EQ(run.exit_text(15s), "exit code: 0") << run.log();
      EXPECT_NE(run.log().find(std::string(name) + " received: closing the window"), std::string::npos) << run.log();
      if (c.server_runs) {
        const auto stops = run.server_stops();
        EXPECT_EQ(stops.size(), 1u) << run.log();
        if (!stops.empty()) {
          EXPECT_EQ(stops[0].at("stopped"), "end of input");
          EXPECT_EQ(stops[0].at("code"), 0);
        }
      }
      EXPECT_EQ(read_file(out(dir) / "bracket.json"), "kept");
    }
  }
}

}  // namespace
}  // namespace qorv::test
