// Native dialogs through the application: the scripted layer, and the GTK layer driven by keys.
#include <cstdlib>
#include <thread>

#include "support/answer_of.h"
#include "support/scripted_dialogs.h"
#include "window/framework_fixture.h"

namespace qorv::test {
namespace {

namespace fw = framework;

TEST_F(FrameworkTest, DialogsGoThroughTheRegisteredLayerAndReturnItsAnswers) {
  // Shared with the builder below, so the record of what was asked can still be read after the
  // application has ended.
  auto dialogs = std::make_shared<ScriptedDialogs>(std::deque<std::string>{"Replace", ""});
  // The one path on offer: the save dialog takes it, and the open dialog after it gets none.
  dialogs->answer_path(dir_ / "chosen.stl");
  builder.dialog_layer(dialogs);
  // Atomic because the test body runs off the main thread, while the callback that sets them runs
  // on it.
  std::atomic<bool> done_on_main{false};
  std::atomic<bool> done_called{false};
  const int code = run_app_with(builder, [&](fw::App& app) {
    auto window = app.create_window({});
    ASSERT_TRUE(window.has_value());
    auto answer = app.show_message_blocking(
        {"Quorvane", "part.json already exists in /tmp.\n\nReplace it?", fw::MessageKind::warning, {"Replace", "Cancel"}, *window});
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->button, "Replace");
    app.show_message({"Quorvane", "closed", fw::MessageKind::error, {}, std::nullopt}, [&](fw::MessageAnswer answer) {
      // Stored before done_called, so the wait below cannot end with this result still unwritten.
      done_on_main = app.on_main_thread();
      EXPECT_FALSE(answer.button.has_value());
      done_called = true;
    });
    EXPECT_TRUE(wait_until([&] { return done_called.load(); }));
    std::atomic<bool> path_on_main{false};
    EXPECT_EQ(answer_of<std::optional<std::filesystem::path>>([&](fw::App::PathChosen done) {
                app.pick_save_path({"", "part.stl", dir_.path(), {{"STL", {"stl"}}}, true, *window},
                                   [&, done](std::optional<std::filesystem::path> path) {
                                     // Must come before done, which lets the waiting answer_of
                                     // return; the other way round, the check that follows could
                                     // still read false.
                                     path_on_main = app.on_main_thread();
                                     done(std::move(path));
                                   });
              }),
              std::optional<std::optional<std::filesystem::path>>(dir_ / "chosen.stl"));
    EXPECT_TRUE(path_on_main);
    // The outer optional says whether an answer came at all, the inner one what was chosen. A
    // plain nullopt would empty the outer one, so std::in_place is needed to expect "answered,
    // with no path".
    EXPECT_EQ(answer_of<std::optional<std::filesystem::path>>([&](fw::App::PathChosen done) {
                app.pick_open_path({"Choose a slicer", std::nullopt, {}, std::nullopt}, done);
              }),
              std::optional<std::optional<std::filesystem::path>>(std::in_place, std::nullopt));
    // Waiting on the main thread would wait on itself: refused.
    auto on_main = app.run_on_main<bool>([&] { return app.show_message_blocking({}).has_value(); }).get();
    // An engaged false: the task did run on the main thread, and the blocking call inside it came
    // back without an answer.
    EXPECT_EQ(on_main, std::optional<bool>(false));
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(done_on_main);
  auto asked = dialogs->asked();
  // Two, not three: the call refused on the main thread never reached the layer.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], nlohmann::json::parse(R"({"answer": "Replace", "buttons": ["Replace", "Cancel"], "kind": "warning",
      "message": "part.json already exists in /tmp.\n\nReplace it?", "parent": true, "title": "Quorvane"})"));
  // This message was given std::nullopt as its window.
  EXPECT_EQ(asked[1]["parent"], false);
  auto files = dialogs->asked_files();
  ASSERT_EQ(files.size(), 2u);
  const auto& save = std::get<fw::SaveDialog>(files[0]);
  EXPECT_EQ(save.suggested_name, "part.stl");
  EXPECT_EQ(save.start_folder, dir_.path());
  EXPECT_TRUE(save.confirm_overwrite);
  ASSERT_TRUE(save.parent.has_value());
  // The window was created with empty options, so this is the label it gets by default.
  EXPECT_EQ(save.parent->label(), "main");
  EXPECT_EQ(std::get<fw::OpenDialog>(files[1]).title, "Choose a slicer");
}

// Presses `keys` in the window titled `title` once it appears; false when it never does. A
// dialog closed a moment ago may still be listed under the same title, so failures are retried.
bool press_keys_in(const std::string& title, const std::string& keys) {
  // Both strings go into a shell command: `title` is a regular expression inside single quotes,
  // anchored to match the whole title, so it must hold no quote or pattern characters. `keys`
  // stays unquoted so that "Tab Return" splits into two key presses.
  const std::string command = "timeout 5 xdotool search --sync --onlyvisible --name '^" + title +
                              "$' windowfocus --sync key --delay 50 " + keys + " >/dev/null 2>&1";
  // With no such window a try lasts the full five seconds of `timeout`, which leaves room for
  // about four tries.
  return wait_until([&] { return std::system(command.c_str()) == 0; }, std::chrono::seconds(20));
}

TEST_F(FrameworkTest, GtkDialogsAnswerWithTheChosenButtonAndPath) {
  std::filesystem::create_directories(dir_ / "downloads");
  const int code = run_app_with(builder, [&](fw::App& app) {
    auto window = app.create_window({});
    ASSERT_TRUE(window.has_value());
    // The blocking calls below hold this thread until they are answered, so the keys need a thread
    // of their own. It presses them in the order in which the dialogs open.
    std::thread keys([] {
      // Tab moves from the default "Replace" to "Cancel".
      EXPECT_TRUE(press_keys_in("Message test", "Return"));
      EXPECT_TRUE(press_keys_in("Message test", "Tab Return"));
      EXPECT_TRUE(press_keys_in("Save test", "Return"));
    });
    auto first = app.show_message_blocking(
        {"Message test", "Replace it?", fw::MessageKind::warning, {"Replace", "Cancel"}, *window});
    auto second = app.show_message_blocking(
        {"Message test", "Replace it?", fw::MessageKind::warning, {"Replace", "Cancel"}, *window});
    // The thirty seconds outlast the twenty that press_keys_in allows itself, so a save dialog
    // that never appears is reported there first.
    auto saved = answer_of<std::optional<std::filesystem::path>>(
        [&](fw::App::PathChosen done) {
          app.pick_save_path({"Save test", "plate.3mf", dir_ / "downloads", {{"3MF", {"3mf"}}}, true, *window}, done);
        },
        std::chrono::seconds(30));
    // Joined before the ASSERTs: they return from the lambda on failure, and destroying a thread
    // that is still joinable ends the process.
    keys.join();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->button, "Replace");
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->button, "Cancel");
    // Return accepts the dialog as it opened, so the path is the start folder joined with the
    // suggested name.
    EXPECT_EQ(saved, std::optional<std::optional<std::filesystem::path>>(dir_ / "downloads" / "plate.3mf"));
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace qorv::test
