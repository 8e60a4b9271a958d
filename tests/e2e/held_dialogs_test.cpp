// Dialogs that wait for the user hold no thread that other page calls need: with sixteen save
// dialogs of exports open (and a component's save dialog and a slicer picker beside them), the
// slicer choice, a handed-over project and its bytes are answered as usual, through the real
// bridge, the dispatcher and the program's own command bodies; and the dialogs, answered
// afterwards, still end in the files and the choice the user made.
#include <httplib.h>

#include <mutex>
#include <set>
#include <thread>

#include "app/command_dispatcher.h"
#include "app/saving/saving.h"
#include "app/slicer/slicer_choice.h"
#include "app/updates/update_state.h"
#include "app/updates/update_transfers.h"
#include "file_drop/drops.h"
#include "listening_socket.h"
#include "support/scripted_dialogs.h"
#include "window/framework_fixture.h"

namespace qorv::test {
namespace {

namespace fs = std::filesystem;
namespace fw = framework;
using nlohmann::json;
using namespace std::chrono_literals;

// The script and the counts below are built from this number: with the component's save dialog and
// the slicer picker, 16 + 2 = 18 dialogs are held at once.
constexpr int open_dialogs = 16;

// `call` files each outcome in `window.results` under a name of the test's own, as `{ok: ...}` or
// `{error: ...}`, so the test can start many calls without awaiting them and poll for the names
// later. An ArrayBuffer is turned into its length and decoded text, because its bytes would not
// show up in the JSON the test reads back. What a channel receives is gathered in `window.chosen`.
constexpr const char* calling_page = R"(<!doctype html><html><body><script>
window.results = {};
window.chosen = [];
window.call = (name, cmd, args) => window.__QORV__.invoke(cmd, args).then(
  (value) => { window.results[name] = { ok: value instanceof ArrayBuffer
    ? { bytes: value.byteLength, text: new TextDecoder().decode(value) } : value }; },
  (error) => { window.results[name] = { error }; });
window.channel = () => new window.__QORV__.Channel((message) => window.chosen.push(message));
</script></body></html>)";

using HeldDialogsTest = FrameworkTest;

TEST_F(HeldDialogsTest, OtherCallsAnswerWhileSixteenSaveDialogsWaitAndTheDialogsFinishAfterwards) {
  page("/", calling_page);
  // The server's save endpoint answers with the length of the target it was given as `bytes`, so
  // that each answer tells which request it belongs to.
  httplib::Server server;
  // Guards `targets`, which the server's threads fill while the test's own code reads it through
  // `targets_seen`.
  std::mutex lock;
  std::set<std::string> targets;
  server.Post("/api/exports/save", [&](const httplib::Request& request, httplib::Response& response) {
    const json body = json::parse(request.body, nullptr, false);
    const std::string target = body.is_object() ? body.value("target", "") : "";
    {
      std::lock_guard guard(lock);
      targets.insert(target);
    }
    response.set_content(json{{"bytes", target.size()}}.dump(), "application/json");
  });
  const int port = listening::bind_http_server(server, "127.0.0.1", 0).value_or(-1);
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });
  // A shared_ptr runs its deleter even for a null pointer, so the server is stopped and its thread
  // joined on every way out, a failed ASSERT included; destroying a joinable std::thread would end
  // the whole test program. It is declared after `server` and `serving`, so it goes before either
  // of them.
  std::shared_ptr<void> stop_serving(nullptr, [&](void*) {
    server.stop();
    serving.join();
  });
  auto targets_seen = [&] {
    std::lock_guard guard(lock);
    return targets;
  };
  const fs::path out = dir_ / "out";
  fs::create_directories(out);
  const fs::path project = dir_ / "handed" / "bracket.qorv";
  write_file(project, "qorv project bytes");
  const fs::path slicer = dir_ / "bin" / "prusa-slicer";
  write_file(slicer, "#!/bin/sh\n");
  fs::permissions(slicer, fs::perms(0755));

  auto dialogs = std::make_shared<ScriptedDialogs>();
  // Set before the app runs, so that no file dialog is answered until `answer_held_file_dialogs`
  // is called below.
  dialogs->hold_file_dialogs();
  builder.dialog_layer(dialogs);
  auto origin = std::make_shared<ServerOrigin>();
  origin->set("http://127.0.0.1:" + std::to_string(port));
  builder.manage<Saving>(std::make_shared<Saving>(Saving{std::string(64, 'c'), origin}));
  auto drops = std::make_shared<Drops>();
  // Queued before the page exists, so `next_project_file` has an offer to give as soon as it is
  // asked.
  drops->project_files.push_back(project);
  builder.manage<Drops>(drops);
  const CommandRegistry registry = make_command_registry(
      {.update_state = std::make_shared<UpdateState>(), .update_transfers = std::make_shared<UpdateTransfers>()});
  // Empty until the app is up. The handler captures it by reference and returns false for a call
  // that comes before then, instead of dispatching without an app.
  std::optional<fw::App> running;
  builder.command_handler([&](fw::Invocation call) { return running && dispatch_command(registry, *running, std::move(call)); });

  // The choice file's path is derived from the printer's name. The process id keeps runs side by
  // side apart, and the second name keeps the picker's result from overwriting the stored choice
  // that `get_slicer` must return meanwhile.
  const std::string printer = "held-dialogs-" + std::to_string(::getpid());
  const std::string picking_printer = printer + "-picking";
  const SlicerChoice stored{"prusaslicer", "/usr/bin/prusa-slicer"};
  // Lives outside the app's callback because an ASSERT in there leaves only the callback. If it
  // fails early this stays null, and the check after the run reports it.
  json held_results;
  const int code = run_app_with(builder, [&](fw::App& app) {
    running = app;
    auto choice_file = slicer_choice_path(app, printer);
    ASSERT_TRUE(choice_file.has_value());
    ASSERT_TRUE(write_slicer_choice(*choice_file, stored).has_value());
    // The window is granted the six commands the script invokes; a new call in the script needs
    // its permission here too.
    auto window = open_window(app, "qorv://localhost/",
                              {fw::command_permission("save_export"), fw::command_permission("save_component"),
                               fw::command_permission("choose_slicer"), fw::command_permission("get_slicer"),
                               fw::command_permission("next_project_file"), fw::command_permission("read_dropped_file")});
    ASSERT_TRUE(wait_for_page(window, "typeof window.call === 'function'").is_boolean());
    // The calls are started and not awaited, and the closing `true` gives the evaluation a plain
    // value instead of a promise that stays pending as long as a dialog does.
    ASSERT_TRUE(window.eval("for (let i = 0; i < " + std::to_string(open_dialogs) +
                            "; ++i) call('export' + i, 'save_export', { name: 'part' + i + '.stl', "
                            "request: { format: 'stl', part: i }, chosen: channel() });"
                            "call('component', 'save_component', { name: 'parts/bracket.json', text: '{\"kind\":1}' });"
                            "call('pick', 'choose_slicer', { printer: '" + picking_printer + "', target: 'prusaslicer' });"
                            "true")
                    .has_value());
    // The calls that follow prove something only once all 18 dialogs are really waiting, so this
    // comes before them.
    ASSERT_TRUE(wait_until([&] { return dialogs->held_file_dialogs() == open_dialogs + 2; }, 20s))
        << dialogs->held_file_dialogs() << " dialogs open";

    // While every dialog waits: the project is offered and read at once, and the slicer choice
    // is read, each well within the time a person would notice.
    ASSERT_TRUE(window.eval(R"(
      (async () => {
        const offer = await window.__QORV__.invoke('next_project_file', {});
        window.results.offer = { ok: offer };
        await call('read', 'read_dropped_file', { id: offer.id, catalog: false });
      })();
      call('slicer', 'get_slicer', { printer: ')" + printer + R"(' });
      true)").has_value());
    // The && chain yields the results object only when all three answers are in, and the shorter
    // limit makes a call stuck behind a dialog fail here. `read` also depends on `offer`, whose id
    // it passes on.
    held_results = wait_for_page(
        window, "window.results.offer && window.results.read && window.results.slicer && window.results", 10s);
    // The answers count only if no dialog was finished on the way: all 18 are still held, and no
    // export has reached the server, which is asked only after a target is chosen.
    EXPECT_EQ(dialogs->held_file_dialogs(), std::size_t(open_dialogs + 2));
    EXPECT_TRUE(targets_seen().empty());

    // The user now answers each save dialog with a name of the call's own, without the extension,
    // and picks the slicer.
    app.post([&] {
      dialogs->answer_held_file_dialogs([&](const ScriptedDialogs::FileDialog& asked) {
        const auto* save = std::get_if<fw::SaveDialog>(&asked);
        // Answers "part3.stl" with `out`/part3 and "parts/bracket.json" with `out`/bracket; the
        // expectations below carry the extension again, so the commands have to put it back. The
        // one dialog that is not a save dialog is the picker, which gets the slicer's path.
        return std::optional<fs::path>(save ? out / fs::path(save->suggested_name).stem() : slicer);
      });
    });
    // 16 exports plus component, pick, offer, read and slicer make 21 keys. `chosen` is added to a
    // new object, so it does not disturb that count.
    const json results = wait_for_page(window, "Object.keys(window.results).length === " +
                                                    std::to_string(open_dialogs + 5) +
                                                    " && Object.assign({chosen: window.chosen}, window.results)");
    ASSERT_TRUE(results.is_object()) << results;
    // Compared as a set, since the dialogs may finish in any order; the size check on the raw list
    // then catches a name sent twice, which the set would hide.
    std::set<std::string> chosen;
    for (const json& name : results["chosen"]) chosen.insert(name.get<std::string>());
    std::set<std::string> expected_chosen;
    for (int i = 0; i < open_dialogs; ++i) {
      const std::string name = "part" + std::to_string(i) + ".stl";
      expected_chosen.insert(name);
      // For i = 3 the target is `out`, a slash and the nine characters of "part3.stl", so `bytes`
      // must be the length of `out` plus ten.
      EXPECT_EQ(results["export" + std::to_string(i)],
                json({{"ok", {{"bytes", (out / name).string().size()}, {"folder", out.string()}, {"name", name}}}}))
          << i;
    }
    EXPECT_EQ(chosen, expected_chosen);
    EXPECT_EQ(results["chosen"].size(), std::size_t(open_dialogs));
    EXPECT_EQ(results["component"], json({{"ok", (out / "bracket.json").string()}}));
    EXPECT_EQ(read_file(out / "bracket.json"), R"({"kind":1})");
    EXPECT_EQ(results["pick"], json({{"ok", {{"path", slicer.string()}, {"target", "prusaslicer"}}}}));
    // Read back from disk, to show that the pick was stored for its printer and not just returned
    // to the page.
    auto picked_file = slicer_choice_path(app, picking_printer);
    ASSERT_TRUE(picked_file.has_value());
    auto picked = read_slicer_choice(*picked_file);
    ASSERT_TRUE(picked.has_value()) << picked.error();
    EXPECT_EQ(*picked, std::optional<SlicerChoice>(SlicerChoice{"prusaslicer", slicer}));
  });
  EXPECT_EQ(code, 0);

  ASSERT_TRUE(held_results.is_object()) << "no answers while the dialogs were open: " << held_results;
  EXPECT_EQ(held_results["offer"], json({{"ok", {{"id", 1}, {"name", "bracket.qorv"}}}}));
  // "qorv project bytes" is 18 characters long, so the length and the text both show that the file
  // arrived whole.
  EXPECT_EQ(held_results["read"], json({{"ok", {{"bytes", 18}, {"text", "qorv project bytes"}}}}));
  EXPECT_EQ(held_results["slicer"], json({{"ok", {{"path", "/usr/bin/prusa-slicer"}, {"target", "prusaslicer"}}}}));
  std::set<std::string> expected_targets;
  for (int i = 0; i < open_dialogs; ++i) expected_targets.insert((out / ("part" + std::to_string(i) + ".stl")).string());
  EXPECT_EQ(targets_seen(), expected_targets);
}

}  // namespace
}  // namespace qorv::test
