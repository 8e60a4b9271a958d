// The program's error and restart dialogs, shown by the system's dialog layer, stay above the main
// window and keep the focus, also when they open before the window is first shown.
#include <gtest/gtest.h>

#include "e2e/program_run.h"
#include "support/window_stack.h"

namespace qorv::test {
namespace {

using namespace std::chrono_literals;

TEST(DialogStacking, StartAndRestartDialogsEndAboveTheMainWindowWithTheFocus) {
  struct Case {
    const char* name;
    platform::Environment environment;
  };
  const Case cases[] = {
      {"garbage announcement", {{"DEMO_SERVER_ANNOUNCE_LINE", "garbage"}}},
      {"early exit", {{"DEMO_SERVER_EXIT_EARLY", "2"}}},
      {"crash soon after ready", {{"DEMO_SERVER_CRASH_AFTER_MS", "200"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ProgramRun run(dir, {.environment = c.environment, .real_dialogs = true});
    std::optional<unsigned long> dialog, main;
    ASSERT_TRUE(eventually(90s, [&] {
      dialog.reset();
      main.reset();
      for (const std::string& window : visible_windows_of(run.pid())) {
        const unsigned long id = std::stoul(window);
        (is_dialog_window(id) ? dialog : main) = id;
      }
      return dialog && main;
    })) << "no dialog over a visible main window\n" << run.log();
    std::string outcome;
    eventually(5s, [&] { return (outcome = dialog_standing(*dialog, *main)) == "dialog above and active"; });
    EXPECT_EQ(outcome, "dialog above and active");
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(dialog_standing(*dialog, *main), "dialog above and active");
  }
}

}  // namespace
}  // namespace qorv::test
