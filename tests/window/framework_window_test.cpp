// The window as the user sees it: options at creation and moving it by the page's drag region.
#include <cstdio>
#include <map>
#include <thread>

#include "framework/capability.h"
#include "support/window_places.h"
#include "window/framework_fixture.h"

namespace qorv::test {
namespace {

namespace fw = framework;

// The window's position and size as the X server reports them: "x y width height".
std::string geometry(const std::string& title) {
  // --sync waits for the window to appear and `timeout` bounds that wait to ten seconds. The name
  // is a regular expression inside shell quotes, so titles must be plain words; ^ and $ keep
  // longer titles from matching.
  const std::string command = "timeout 10 xdotool search --sync --name '^" + title +
                              "$' getwindowgeometry --shell 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  // A failed start gives an empty string, and a window that is not found gives only the three
  // separating spaces. Neither equals a real geometry, so callers that poll simply try again.
  if (pipe == nullptr) return "";
  std::map<std::string, std::string> values;
  char line[256];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    auto eq = text.find('=');
    // For "WIDTH=640\n" the '=' is at 5 and the last character before the newline at 8, so 8 - 5 =
    // 3 characters are taken: "640".
    if (eq != std::string::npos) values[text.substr(0, eq)] = text.substr(eq + 1, text.find_last_not_of("\n") - eq);
  }
  ::pclose(pipe);
  return values["X"] + " " + values["Y"] + " " + values["WIDTH"] + " " + values["HEIGHT"];
}

TEST_F(FrameworkTest, AHiddenCentredWindowAppearsWhereAndWhenAsked) {
  const int code = run_app_with(builder, [&](fw::App& app) {
    fw::WindowOptions options;
    options.title = "Options test";
    options.width = 640;
    options.height = 400;
    options.center = true;
    options.visible = false;
    options.decorations = false;
    options.background = fw::Color{9, 11, 14, 255};
    auto window = app.create_window(options);
    ASSERT_TRUE(window.has_value());
    // The right side is plain false. is_visible() may hold an error instead of a value, and an
    // error equals neither true nor false, so it fails this check as well.
    EXPECT_EQ(window->is_visible(), true == false);
    ASSERT_TRUE(window->show().has_value());
    EXPECT_EQ(window->is_visible(), true);
    // In the middle of the screen's work area (on a 1280 x 800 screen its corner is at 320, 200).
    const auto centred = centred_window(640, 400);
    ASSERT_TRUE(centred) << "no work area for the screen";
    const std::string expected = describe(*centred);
    std::string where;
    // The window manager places the window in its own time, so the position is polled; `where`
    // keeps the last reading for the failure message.
    EXPECT_TRUE(wait_until([&] { return (where = geometry("Options test")) == expected; }, std::chrono::seconds(5)))
        << where << ", expected " << expected;
    ASSERT_TRUE(window->maximize().has_value());
    // An error reads as "not maximised yet", so it can never end the wait as a success. The wait
    // after unminimize() uses value_or(true) for the same reason, as it waits for the opposite
    // state.
    EXPECT_TRUE(wait_until([&] { return window->is_maximized().value_or(false); }, std::chrono::seconds(5)));
    ASSERT_TRUE(window->minimize().has_value());
    EXPECT_TRUE(wait_until([&] { return window->is_minimized().value_or(false); }, std::chrono::seconds(5)));
    ASSERT_TRUE(window->unminimize().has_value());
    EXPECT_TRUE(wait_until([&] { return !window->is_minimized().value_or(true); }, std::chrono::seconds(5)));
  });
  EXPECT_EQ(code, 0);
}

TEST_F(FrameworkTest, TheDragRegionMovesTheWindowButItsButtonsKeepTheirClicks) {
  // With no body margin the header covers y 0 to 60 from the window's left edge, and the button
  // starts at x 400. The pointer positions below depend on these numbers.
  page("/", R"(<!doctype html><body style="margin:0">
    <header data-qorv-drag-region style="height:60px;background:#888">
      <button id=b style="margin-left:400px;height:40px" onclick="window.clicked = true">x</button>
    </header></body>)");
  const int code = run_app_with(builder, [&](fw::App& app) {
    // The page's script needs these permissions to move the window, since even a local page may
    // call only what a capability grants.
    ASSERT_TRUE(app.add_capability({"drag", {"main"}, true, {},
                                    {std::string(fw::permission::start_dragging),
                                     std::string(fw::permission::internal_toggle_maximize)}})
                    .has_value());
    fw::WindowOptions options;
    options.url = "qorv://localhost/";
    options.title = "Drag test";
    // Without a title bar the window's corner is the page's corner, so a screen point is the
    // window position plus the page point.
    options.decorations = false;
    auto created = app.create_window(options);
    ASSERT_TRUE(created.has_value());
    fw::Window window = *created;
    ASSERT_EQ(wait_for_page(window, "document.getElementById('b') !== null"), true);
    // A known starting place makes the pointer coordinates below valid; the pause lets the move
    // settle before it is read back.
    ASSERT_EQ(std::system("timeout 10 xdotool search --sync --name '^Drag test$' windowmove --sync 100 100 >/dev/null"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string before = geometry("Drag test");
    // The trailing space is part of the eight characters, so "100 1000" would not pass for "100
    // 100 ".
    ASSERT_EQ(before.substr(0, 8), "100 100 ");
    // Press in the region, away from the button, and move.
    ASSERT_EQ(std::system("xdotool mousemove 150 120 mousedown 1 sleep 0.3 mousemove 200 170 sleep 0.2 "
                          "mousemove 250 220 sleep 0.3 mouseup 1"),
              0);
    std::string after;
    EXPECT_TRUE(wait_until([&] { return (after = geometry("Drag test")).substr(0, 8) == "200 200 "; },
                           std::chrono::seconds(5)))
        << after;
    // A click on the button is the button's.
    ASSERT_EQ(std::system("xdotool mousemove 610 220 click 1"), 0);
    EXPECT_EQ(wait_for_page(window, "window.clicked === true"), true);
    // The place is unchanged, so the click did not also start a drag.
    EXPECT_EQ(geometry("Drag test").substr(0, 8), "200 200 ");
  });
  EXPECT_EQ(code, 0);
}

TEST_F(FrameworkTest, TheWindowThemeIsThePagesColourScheme) {
  page("/", "<!doctype html><p>theme</p>");
  const int code = run_app_with(builder, [&](fw::App& app) {
    // Needed for the page's own setTheme calls below.
    ASSERT_TRUE(app.add_capability({"theme", {"main"}, true, {}, {std::string(fw::permission::set_theme)}}).has_value());
    fw::WindowOptions options;
    options.url = "qorv://localhost/";
    options.theme = fw::Theme::dark;
    auto window = app.create_window(options);
    ASSERT_TRUE(window.has_value());
    // The protocol check makes sure the page itself answers, and not a blank document before it.
    EXPECT_EQ(wait_for_page(*window, "location.protocol === 'qorv:' && matchMedia('(prefers-color-scheme: dark)').matches"),
              true);
    ASSERT_TRUE(window->eval("__QORV__.window.setTheme('light'); true").has_value());
    EXPECT_EQ(wait_for_page(*window, "matchMedia('(prefers-color-scheme: light)').matches"), true);
    // Back to the desktop's choice, which is light here.
    ASSERT_TRUE(window->set_theme(fw::Theme::dark).has_value());
    EXPECT_EQ(wait_for_page(*window, "matchMedia('(prefers-color-scheme: dark)').matches"), true);
    ASSERT_TRUE(window->eval("__QORV__.window.setTheme(null); true").has_value());
    EXPECT_EQ(wait_for_page(*window, "matchMedia('(prefers-color-scheme: light)').matches"), true);
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace qorv::test
