// Notices and dialogs in a real window, with the scripted dialog layer in place of the user.
#include <memory>

#include "app/notices.h"
#include "support/scripted_dialogs.h"
#include "window/framework_fixture.h"

namespace qorv::test {
namespace {

namespace fw = framework;

// Each payload is kept twice: as a value, to compare its contents, and as text, because
// nlohmann::json sorts object keys and only the text still shows the order they were sent in.
// `listening` turns true once the promise of listen has resolved, so a test that waits for it
// cannot send a notice before the listener is registered.
constexpr const char* listening_page = R"(<!doctype html><html><body><script>
window.notices = [];
window.texts = [];
window.__QORV__.listen("qorv:notice", (e) => { window.notices.push(e.payload); window.texts.push(JSON.stringify(e.payload)); }).then(() => { window.listening = true; });
</script></body></html>)";

// Reads with at(), so a record that lacks a key throws and fails the test rather than comparing as
// null.
void expect_dialog(const nlohmann::json& asked, const std::string& kind, const std::string& title, bool parent) {
  EXPECT_EQ(asked.at("kind"), kind) << asked;
  EXPECT_EQ(asked.at("title"), title) << asked;
  EXPECT_EQ(asked.at("parent"), parent) << asked;
}

class NoticesTest : public FrameworkTest {
 protected:
  NoticesTest() {
    page("/", listening_page);
    builder.dialog_layer(dialogs);
  }
  // Uses EXPECT, as gtest's ASSERT macros cannot stand in a function that returns a value.
  fw::Window listening_window(fw::App& app) {
    auto window = open_window(app, "qorv://localhost/", {std::string(fw::permission::listen)});
    EXPECT_EQ(wait_for_page(window, "window.listening === true"), true);
    return window;
  }
  // This initializer runs before the constructor's body, so the builder is handed a live layer.
  // The fixture shares it, and a test can read asked() after run_app_with has returned.
  std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
};

TEST_F(NoticesTest, AllowedNoticeGoesToThePageOthersToAnInformationDialog) {
  const int code = run_app_with(builder, [&](fw::App& app) {
    auto window = listening_window(app);
    send_notice(app, {.title = "Quorvane is already open", .body = "First.\n\nSecond.", .warning = false}, true);
    // The page is allowed here too, yet the warning goes to a dialog. Of the three notices one
    // reaches the page and two become dialogs.
    send_notice(app, {.title = "Desktop update interrupted", .body = "Warned.", .warning = true}, true);
    send_notice(app, {.title = "Not for the page", .body = "Native.", .warning = false}, false);
    ASSERT_TRUE(wait_until([&] { return dialogs->asked().size() == 2; }));
    // Give a wrongly sent event time to arrive before counting.
    EXPECT_EQ(wait_for_page(window, "window.notices.length === 1 && window.notices"),
              nlohmann::json::parse(R"([{"body":"First.\n\nSecond.","title":"Quorvane is already open"}])"));
    EXPECT_EQ(window.eval("window.notices.length").value_or(-1), 1);
    // The title comes first, as the page is sent {"title", "body"}.
    EXPECT_EQ(window.eval("window.texts[0]").value_or(""), R"({"title":"Quorvane is already open","body":"First.\n\nSecond."})");
  });
  EXPECT_EQ(code, 0);
  const auto asked = dialogs->asked();
  // A failed ASSERT inside the lambda leaves only the lambda, so the size is checked again before
  // indexing.
  ASSERT_EQ(asked.size(), 2u);
  expect_dialog(asked[0], "info", "Desktop update interrupted", true);
  EXPECT_EQ(asked[0].at("message"), "Warned.");
  expect_dialog(asked[1], "info", "Not for the page", true);
  EXPECT_EQ(asked[1].at("buttons"), nlohmann::json::array());
}

TEST_F(NoticesTest, WithoutAWindowNoticesAndErrorsAreUnownedDialogs) {
  const int code = run_app_with(builder, [&](fw::App& app) {
    EXPECT_FALSE(main_window(app).has_value());
    // The page is allowed, but there is no window to send to, so the notice falls back to a dialog
    // without a parent.
    send_notice(app, {.title = "T", .body = "to the page, but there is none", .warning = false}, true);
    show_message(app, "Could not open the link. Set a default browser or copy the link into your browser.");
    ASSERT_TRUE(wait_until([&] { return dialogs->asked().size() == 2; }));
  });
  EXPECT_EQ(code, 0);
  const auto asked = dialogs->asked();
  ASSERT_EQ(asked.size(), 2u);
  expect_dialog(asked[0], "info", "T", false);
  expect_dialog(asked[1], "error", "Quorvane", false);
}

TEST_F(NoticesTest, FatalErrorWaitsForTheDialogThenEndsWithCodeOne) {
  const int code = run_app_with(builder, [&](fw::App& app) {
    // The returned handle is dropped, but the window stays: the dialog is expected to have a
    // parent.
    listening_window(app);
    show_fatal_error(app, "The Quorvane server could not start.");
    // Returns only after the dialog was answered.
    EXPECT_EQ(dialogs->asked().size(), 1u);
  });
  EXPECT_EQ(code, 1);
  const auto asked = dialogs->asked();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].at("message"), "The Quorvane server could not start.");
  expect_dialog(asked[0], "error", "Quorvane", true);
}

}  // namespace
}  // namespace qorv::test
