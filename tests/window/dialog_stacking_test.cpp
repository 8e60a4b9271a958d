// Native dialogs stay above the main window and keep the focus while they are open, whatever the
// window's state when they opened: read from the window manager's own stacking order.
#include "support/window_stack.h"
#include "window/framework_fixture.h"

namespace qorv::test {
namespace {

namespace fw = framework;
using namespace std::chrono_literals;

enum class Before { hidden, shown, minimised, not_built };

struct Case {
  const char* name;
  Before state;
  bool save_dialog = false;  // the system's save dialog of a page command, else a message dialog
};

class DialogStackingTest : public FrameworkTest, public ::testing::WithParamInterface<Case> {};

TEST_P(DialogStackingTest, TheDialogEndsAboveTheMaximisedMainWindowWithTheFocus) {
  const Case c = GetParam();
  const std::string main_title = std::string("Stacking main ") + c.name;
  const std::string dialog_title = std::string("Stacking dialog ") + c.name;
  const int code = run_app_with(builder, [&](fw::App& app) {
    fw::WindowOptions options;
    options.title = main_title;
    options.maximized = true;
    options.visible = c.state == Before::shown || c.state == Before::minimised;
    std::optional<fw::Window> window;
    if (c.state != Before::not_built) {
      auto made = app.create_window(options);
      ASSERT_TRUE(made.has_value()) << made.error();
      window = *made;
      if (options.visible) ASSERT_TRUE(wait_until([&] { return visible_window_titled(main_title).has_value(); }));
      if (c.state == Before::minimised) {
        ASSERT_TRUE(window->minimize());
        ASSERT_TRUE(wait_until([&] { return window->is_minimized().value_or(false); }));
      }
    }

    if (c.save_dialog) {
      // Never answered: the dialog stays open until the process ends.
      app.pick_save_path({dialog_title, "part.stl", std::nullopt, {{"STL", {"stl"}}}, true, window},
                         [](std::optional<std::filesystem::path>) {});
    } else {
      app.show_message({dialog_title, "The Quorvane server could not start.", fw::MessageKind::error, {}, window});
    }
    if (c.state != Before::minimised) ASSERT_TRUE(wait_until([&] { return visible_window_titled(dialog_title).has_value(); }));

    // The window appears the way the program shows it: on the page's first paint, or after the
    // six-second fallback.
    if (c.state == Before::not_built) {
      options.visible = false;
      auto made = app.create_window(options);
      ASSERT_TRUE(made.has_value()) << made.error();
      window = *made;
    }
    if (c.state == Before::hidden || c.state == Before::not_built) ASSERT_TRUE(window->show());

    std::optional<unsigned long> dialog, main;
    ASSERT_TRUE(wait_until([&] { return (dialog = visible_window_titled(dialog_title)) && (main = visible_window_titled(main_title)); }))
        << "the dialog or the main window never became visible";
    // Window managers take a moment to settle; the outcome must hold, not just appear once.
    std::string outcome;
    wait_until([&] { return (outcome = dialog_standing(*dialog, *main)) == "dialog above and active"; }, 5s);
    EXPECT_EQ(outcome, "dialog above and active");
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(dialog_standing(*dialog, *main), "dialog above and active");
  });
  EXPECT_EQ(code, 0);
}

// The restart question after a server that wrote a 2 MB line without a blank, and 40 long lines:
// the dialog still fits the screen, its text wrapped and cut, and its buttons can be reached.
TEST_F(FrameworkTest, ADialogWithEndlessLinesFitsTheScreen) {
  std::string message = "The Quorvane server stopped unexpectedly. Restart it to continue editing.\n\n";
  message += std::string(2 * 1024 * 1024, 'w') + "\n";
  for (int i = 0; i < 40; ++i) message += "line " + std::to_string(i) + " " + std::string(8 * 1024, 'v') + "\n";
  const int code = run_app_with(builder, [&](fw::App& app) {
    auto window = app.create_window({.title = "Endless main", .maximized = true});
    ASSERT_TRUE(window.has_value());
    std::optional<fw::MessageAnswer> answer;
    std::thread asking([&] {
      answer = app.show_message_blocking(
          {"Endless dialog", message, fw::MessageKind::error, {"Restart server", "Quit"}, *window});
    });
    std::optional<unsigned long> dialog;
    EXPECT_TRUE(wait_until([&] { return (dialog = visible_window_titled("Endless dialog")).has_value(); }, 30s));
    const auto screen = display_geometry();
    const auto shown = dialog ? window_geometry(*dialog) : std::nullopt;
    if (screen && shown) {
      EXPECT_GE(shown->x, 0);
      EXPECT_GE(shown->y, 0);
      EXPECT_LE(shown->x + shown->width, screen->width) << "width " << shown->width;
      EXPECT_LE(shown->y + shown->height, screen->height) << "height " << shown->height;
    } else {
      ADD_FAILURE() << "no geometry for the dialog or the screen";
    }
    // Return takes the default button, which is on the screen.
    if (dialog) EXPECT_EQ(std::system(("xdotool windowfocus --sync " + std::to_string(*dialog) + " key Return").c_str()), 0);
    asking.join();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->button, "Restart server");
  }, std::chrono::seconds(120));
  EXPECT_EQ(code, 0);
}

INSTANTIATE_TEST_SUITE_P(WindowStates, DialogStackingTest,
                         ::testing::Values(Case{"hidden", Before::hidden}, Case{"shown", Before::shown},
                                           Case{"minimised", Before::minimised}, Case{"not_built", Before::not_built},
                                           Case{"hidden_save", Before::hidden, true},
                                           Case{"minimised_save", Before::minimised, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qorv::test
