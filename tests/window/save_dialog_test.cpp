// The save dialog loop and the confirmation question over the scripted dialog layer: the filter,
// the completed name, the question only for a completed name that exists, the reopened dialog.
#include "app/saving/save_dialog.h"
#include "support/answer_of.h"
#include "support/scripted_dialogs.h"
#include "window/framework_fixture.h"

namespace qorv::test {
namespace {

namespace fs = std::filesystem;
namespace fw = framework;

class SaveDialogTest : public FrameworkTest {
 protected:
  // Runs `body` with a window whose dialogs `dialogs` answers (message answers in order).
  void run(std::deque<std::string> message_answers, const std::function<void(fw::App&, fw::Window&)>& body) {
    dialogs = std::make_shared<ScriptedDialogs>(std::move(message_answers));
    builder.dialog_layer(dialogs);
    const int code = run_app_with(builder, [&](fw::App& app) {
      auto window = app.create_window({});
      ASSERT_TRUE(window.has_value());
      body(app, *window);
    });
    EXPECT_EQ(code, 0);
  }
  // The path choose_save_path gives `done`; a failure when it gives none.
  static std::optional<fs::path> choose(fw::App& app, fw::Window& window, std::string_view suggested,
                                        std::optional<fs::path> start_folder) {
    auto answer = answer_of<std::optional<fs::path>>(
        [&](SavePathChosen done) { choose_save_path(app, window, suggested, start_folder, std::move(done)); });
    if (!answer) ADD_FAILURE() << "choose_save_path gave no answer for " << suggested;
    return answer ? *answer : std::nullopt;
  }
  // What ask_confirmation gives `done`; a failure when it gives nothing.
  static bool confirm(fw::App& app, fw::Window& window, std::string_view message, std::string_view label) {
    auto answer = answer_of<bool>([&](std::function<void(bool)> done) {
      ask_confirmation(app, window, message, label, std::move(done));
    });
    if (!answer) ADD_FAILURE() << "ask_confirmation gave no answer";
    return answer.value_or(false);
  }
  const fw::SaveDialog& save_dialog(std::size_t index) {
    files = dialogs->asked_files();
    return std::get<fw::SaveDialog>(files.at(index));
  }

  std::shared_ptr<ScriptedDialogs> dialogs;
  std::vector<ScriptedDialogs::FileDialog> files;
};

TEST_F(SaveDialogTest, AsksOnlyWhenTheCompletedNameExistsAndReopensWhereTheUserWas) {
  const fs::path empty = dir_ / "empty", full = dir_ / "full";
  fs::create_directories(empty);
  fs::create_directories(full / "folder.json");
  write_file(full / "part.json", "{}");
  // Answers of the three questions below: declined, closed, confirmed.
  run({"Cancel", "", "Replace"}, [&](fw::App& app, fw::Window& window) {
    // A name without an extension in a folder without that file: completed, no question.
    dialogs->answer_path(empty / "part");
    EXPECT_EQ(choose(app, window, "part.json", dir_.path()), empty / "part.json");
    // The existing file picked by name: the system dialog asked already.
    dialogs->answer_path(full / "part.json");
    EXPECT_EQ(choose(app, window, "part.json", std::nullopt), full / "part.json");
    // An extension of the user's own is kept.
    dialogs->answer_path(full / "part.txt");
    EXPECT_EQ(choose(app, window, "part.json", std::nullopt), full / "part.txt");
    EXPECT_TRUE(dialogs->asked().empty());

    // The completed name exists: declined, the dialog reopens in that folder with that name;
    // the question comes again, the dialog is closed, and the third opening is cancelled.
    dialogs->answer_path(full / "part");
    dialogs->answer_path(full / "part");
    dialogs->answer_path(std::nullopt);
    EXPECT_EQ(choose(app, window, "part.json", empty), std::nullopt);
    // A folder of the completed name counts as existing; confirmed, it is the target.
    dialogs->answer_path(full / "folder");
    EXPECT_EQ(choose(app, window, "part.json", empty), full / "folder.json");
  });
  auto asked = dialogs->asked();
  ASSERT_EQ(asked.size(), 3u);
  nlohmann::json declined = nlohmann::json::parse(R"({"answer": "Cancel", "buttons": ["Replace", "Cancel"],
      "kind": "warning", "parent": true, "title": "Quorvane"})");
  declined["message"] = "part.json already exists in " + full.string() + ".\n\nReplace it?";
  EXPECT_EQ(asked[0], declined);
  EXPECT_EQ(asked[2]["message"], "folder.json already exists in " + full.string() + ".\n\nReplace it?");

  const fw::SaveDialog& first = save_dialog(0);
  EXPECT_EQ(first.title, "");
  EXPECT_EQ(first.suggested_name, "part.json");
  EXPECT_EQ(first.start_folder, dir_.path());
  ASSERT_EQ(first.filters.size(), 1u);
  EXPECT_EQ(first.filters[0].name, "JSON");
  EXPECT_EQ(first.filters[0].extensions, std::vector<std::string>{"json"});
  EXPECT_TRUE(first.confirm_overwrite);
  ASSERT_TRUE(first.parent.has_value());
  EXPECT_EQ(save_dialog(1).start_folder, std::nullopt);
  // The reopened dialogs: the completed name in the folder where the user was, the same filter.
  for (std::size_t reopened : {4u, 5u}) {
    EXPECT_EQ(save_dialog(reopened).suggested_name, "part.json");
    EXPECT_EQ(save_dialog(reopened).start_folder, full);
    EXPECT_EQ(save_dialog(reopened).filters[0].name, "JSON");
  }
  EXPECT_EQ(save_dialog(3).start_folder, empty);
}

TEST_F(SaveDialogTest, NamesWithoutAnExtensionGetNoFilterAndNothingAppended) {
  run({}, [&](fw::App& app, fw::Window& window) {
    for (const char* suggested : {".json", "export.", "export"}) {
      dialogs->answer_path(dir_ / "plate");
      EXPECT_EQ(choose(app, window, suggested, std::nullopt), dir_ / "plate") << suggested;
    }
    dialogs->answer_path(dir_ / ".hidden");
    EXPECT_EQ(choose(app, window, "model.stl", std::nullopt), dir_ / ".hidden.stl");
    dialogs->answer_path(dir_ / "Maß");
    EXPECT_EQ(choose(app, window, "teil.größe", std::nullopt), dir_ / "Maß.größe");
  });
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(save_dialog(i).filters.empty()) << i;
  EXPECT_EQ(save_dialog(3).filters[0].name, "STL");
  // Unicode upper-casing, not ASCII only.
  EXPECT_EQ(save_dialog(4).filters[0].name, "GRÖSSE");
  EXPECT_EQ(save_dialog(4).filters[0].extensions, std::vector<std::string>{"größe"});
}

TEST_F(SaveDialogTest, ConfirmationIsTheConfirmingButtonOnly) {
  run({"Open in Cura", "Cancel", "", "Something else"}, [&](fw::App& app, fw::Window& window) {
    EXPECT_TRUE(confirm(app, window, "Open it?", "Open in Cura"));
    EXPECT_FALSE(confirm(app, window, "Open it?", "Open in Cura"));
    EXPECT_FALSE(confirm(app, window, "Open it?", "Open in Cura"));
    EXPECT_FALSE(confirm(app, window, "Open it?", "Open in Cura"));
  });
  auto asked = dialogs->asked();
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[0], nlohmann::json::parse(R"({"answer": "Open in Cura", "buttons": ["Open in Cura", "Cancel"],
      "kind": "warning", "message": "Open it?", "parent": true, "title": "Quorvane"})"));
}

}  // namespace
}  // namespace qorv::test
