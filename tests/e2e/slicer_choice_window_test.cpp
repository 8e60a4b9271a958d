// Choosing, reading and forgetting a printer's slicer from a page in a real window, with the
// open dialog answered by the scripted dialog layer.
#include <sys/stat.h>

#include "app/command_dispatcher.h"
#include "app/slicer/slicer_choice.h"
#include "app/updates/update_state.h"
#include "app/updates/update_transfers.h"
#include "support/scripted_dialogs.h"
#include "support/unending_files.h"
#include "window/framework_fixture.h"

namespace qorv::test {
namespace {

namespace fs = std::filesystem;
namespace fw = framework;
using nlohmann::json;

constexpr const char* calling_page = R"(<!doctype html><html><body><script>
window.call = (cmd, args) => window.__QORV__.invoke(cmd, args).then(
  (value) => ({ ok: value }), (error) => ({ error }));
</script></body></html>)";

constexpr const char* printer = R"({"model":"Prusa MK4","nozzle":0.4})";

class SlicerChoiceWindow : public FrameworkTest {
 protected:
  SlicerChoiceWindow() {
    page("/", calling_page);
    builder.dialog_layer(dialogs);
    builder.command_handler([this](fw::Invocation call) { return running && dispatch_command(registry, *running, std::move(call)); });
    write_file(dir_ / "bin" / "prusa-slicer", "#!/bin/sh\nexit 0\n");
    fs::permissions(dir_ / "bin" / "prusa-slicer", fs::perms(0755));
    write_file(dir_ / "bin" / "notes.txt", "not a program");
    fs::permissions(dir_ / "bin" / "notes.txt", fs::perms(0644));
  }

  // Runs `body` with a window whose page may call the slicer commands.
  void with_page(const std::function<void(fw::App&, fw::Window&)>& body) {
    const int code = run_app_with(builder, [&](fw::App& app) {
      running = app;
      auto window = open_window(app, "qorv://localhost/",
                                {fw::command_permission("get_slicer"), fw::command_permission("choose_slicer")});
      ASSERT_TRUE(wait_for_page(window, "typeof window.call === 'function'").is_boolean());
      body(app, window);
    });
    EXPECT_EQ(code, 0);
  }

  // The page's answer to one command: {"ok": value} or {"error": value}.
  static json call(fw::Window& window, const std::string& command, const json& args) {
    const std::string script = "window.last = undefined; call(" + json(command).dump() + ", " + args.dump() +
                               ").then(r => { window.last = r; }); true";
    EXPECT_TRUE(window.eval(script).has_value());
    return wait_for_page(window, "window.last !== undefined && window.last");
  }

  std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
  CommandRegistry registry = make_command_registry(
      {.update_state = std::make_shared<UpdateState>(), .update_transfers = std::make_shared<UpdateTransfers>()});
  std::optional<fw::App> running;
};

TEST_F(SlicerChoiceWindow, AChosenSlicerIsStoredReadBackKeptOnCancelAndForgotten) {
  with_page([&](fw::App& app, fw::Window& window) {
    auto local = app.local_data_dir();
    ASSERT_TRUE(local.has_value());
    const fs::path file = slicer_choice_file(*local, printer);
    const std::string slicer = (dir_ / "bin" / "prusa-slicer").string();

    EXPECT_EQ(call(window, "get_slicer", {{"printer", printer}}), json({{"ok", nullptr}}));
    // Forgetting a choice that was never made creates nothing.
    EXPECT_EQ(call(window, "choose_slicer", {{"printer", printer}, {"target", nullptr}}), json({{"ok", nullptr}}));
    EXPECT_FALSE(fs::exists(*local / "slicers"));

    dialogs->answer_path(fs::path(slicer));
    const json chosen = {{"ok", {{"target", "prusaslicer"}, {"path", slicer}}}};
    EXPECT_EQ(call(window, "choose_slicer", {{"printer", printer}, {"target", "prusaslicer"}}), chosen);
    EXPECT_EQ(read_file(file), R"({"target":"prusaslicer","path":")" + slicer + R"("})");
    EXPECT_EQ(call(window, "get_slicer", {{"printer", printer}}), chosen);
    // The same printer written with other white space is another printer.
    EXPECT_EQ(call(window, "get_slicer", {{"printer", R"({"model": "Prusa MK4", "nozzle": 0.4})"}}), json({{"ok", nullptr}}));

    // Cancelled: the stored choice stays and is the answer.
    EXPECT_EQ(call(window, "choose_slicer", {{"printer", printer}, {"target", "cura"}}), chosen);
    // A file that is no program is refused and changes nothing.
    dialogs->answer_path(dir_ / "bin" / "notes.txt");
    EXPECT_EQ(call(window, "choose_slicer", {{"printer", printer}, {"target", "cura"}}),
              json({{"error",
                     {{"code", "internal"},
                      {"message", (dir_ / "bin" / "notes.txt").string() +
                                      " is missing or is not a launchable slicer. Choose an installed application in the Printer panel."}}}}));
    EXPECT_EQ(call(window, "get_slicer", {{"printer", printer}}), chosen);

    // An absent target forgets, like null.
    EXPECT_EQ(call(window, "choose_slicer", {{"printer", printer}}), json({{"ok", nullptr}}));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(call(window, "get_slicer", {{"printer", printer}}), json({{"ok", nullptr}}));

    // A file with bad content is named in the answer, also when the dialog is cancelled.
    write_file(file, R"(["prusaslicer","/usr/bin/prusa-slicer","third"])");
    const json bad = {{"error",
                       {{"code", "internal"},
                        {"message", "Could not read the slicer choice in " + file.string() +
                                        ". The file is unchanged. Choose a slicer again in the Printer panel."}}}};
    EXPECT_EQ(call(window, "get_slicer", {{"printer", printer}}), bad);
    EXPECT_EQ(call(window, "choose_slicer", {{"printer", printer}, {"target", "prusaslicer"}}), bad);
    EXPECT_EQ(read_file(file), R"(["prusaslicer","/usr/bin/prusa-slicer","third"])");

    // Arguments of the wrong type never reach the body.
    EXPECT_TRUE(call(window, "get_slicer", json::object())["error"].is_string());
    EXPECT_TRUE(call(window, "choose_slicer", {{"printer", printer}, {"target", 5}})["error"].is_string());
  });

  // Every dialog was the slicer picker, modal to the page's window.
  const auto asked = dialogs->asked_files();
  ASSERT_EQ(asked.size(), 4u);
  for (const auto& dialog : asked) {
    ASSERT_TRUE(std::holds_alternative<fw::OpenDialog>(dialog));
    const auto& open = std::get<fw::OpenDialog>(dialog);
    EXPECT_EQ(open.title, "Choose a trusted slicer application to run for this printer");
    EXPECT_EQ(open.start_folder, fs::path("/usr/bin"));
    ASSERT_EQ(open.filters.size(), 1u);
    EXPECT_EQ(open.filters[0].name, "Application");
    EXPECT_TRUE(open.filters[0].extensions.empty());
    EXPECT_FALSE(open.filters[0].mime_types.empty());
    EXPECT_TRUE(open.parent.has_value());
  }
}

TEST_F(SlicerChoiceWindow, AFifoInPlaceOfTheChoiceIsAReadFailureAtOnce) {
  with_page([&](fw::App& app, fw::Window& window) {
    auto local = app.local_data_dir();
    ASSERT_TRUE(local.has_value());
    UnwrittenFifo fifo(slicer_choice_file(*local, printer));
    EXPECT_EQ(call(window, "get_slicer", {{"printer", printer}}),
              json({{"error",
                     {{"code", "internal"},
                      {"message", "Cannot read slicer settings. Check permissions on the application data folder."}}}}));
    EXPECT_FALSE(fifo.reader_was_stuck());
  });
}

}  // namespace
}  // namespace qorv::test
