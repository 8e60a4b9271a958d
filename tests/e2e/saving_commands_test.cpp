// The saving commands through the real bridge and the dispatcher: argument keys, the refusal
// before the server is known, and a cancelled dialog that asks the server nothing.
#include <atomic>

#include "app/command_dispatcher.h"
#include "app/saving/saving.h"
#include "app/updates/update_state.h"
#include "app/updates/update_transfers.h"
#include "support/scripted_dialogs.h"
#include "window/framework_fixture.h"
#include "listening_socket.h"

#include <httplib.h>

namespace qorv::test {
namespace {

namespace fw = framework;
using nlohmann::json;

// Calls the two save commands from a page in a real window and compares what the page got back
// with what the dialogs and a counting server saw. The page's `call` files each outcome under its
// name in `results`, so a rejected command does not stop the calls after it, and `channel`
// collects messages in `chosen`. `run_calls` builds the app around the fixture's shared dialogs
// and `Saving`, so a test sets the server origin before it and reads the dialogs after it.
constexpr const char* calling_page = R"(<!doctype html><html><body><script>
window.results = {};
window.chosen = [];
window.call = (name, cmd, args) => window.__QORV__.invoke(cmd, args).then(
  (value) => { window.results[name] = { ok: value }; },
  (error) => { window.results[name] = { error }; });
window.channel = () => new window.__QORV__.Channel((message) => window.chosen.push(message));
</script></body></html>)";

class SavingCommandsTest : public FrameworkTest {
 protected:
  // `count` must be the number of different names in `calls`. The calls run one after another, so
  // a smaller number can match midway and return a partial answer, and a larger one never matches.
  // A failed ASSERT leaves just the lambda, and the result is then null.
  json run_calls(const std::string& calls, std::size_t count) {
    page("/", calling_page);
    builder.dialog_layer(dialogs);
    builder.manage<Saving>(saving);
    const CommandRegistry registry = make_command_registry(
        {.update_state = std::make_shared<UpdateState>(), .update_transfers = std::make_shared<UpdateTransfers>()});
    std::optional<fw::App> running;
    // The handler is set before the app exists, so `running` is tested first: an earlier call gets
    // false instead of reading an empty optional.
    builder.command_handler([&](fw::Invocation call) { return running && dispatch_command(registry, *running, std::move(call)); });
    json results;
    const int code = run_app_with(builder, [&](fw::App& app) {
      running = app;
      auto window = open_window(app, "qorv://localhost/",
                                {fw::command_permission("save_export"), fw::command_permission("save_component")});
      ASSERT_TRUE(wait_for_page(window, "typeof window.call === 'function'").is_boolean());
      ASSERT_TRUE(window.eval("(async () => {" + calls + "})(); true").has_value());
      // False until the last call has settled, then the merged object. A call named `chosen` would
      // hide the channel's messages.
      results = wait_for_page(window, "Object.keys(window.results).length === " + std::to_string(count) +
                                          " && Object.assign({chosen: window.chosen}, window.results)");
    });
    EXPECT_EQ(code, 0);
    return results;
  }

  std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
  std::shared_ptr<Saving> saving = std::make_shared<Saving>(Saving{std::string(64, 'c'), std::make_shared<ServerOrigin>()});
};

TEST_F(SavingCommandsTest, BeforeTheServerIsKnownNothingIsAskedAndArgumentsAreChecked) {
  const json results = run_calls(R"(
      await call('no_origin', 'save_export', { name: 'a.stl', request: { format: 'stl' }, chosen: channel() });
      await call('no_channel', 'save_export', { name: 'a.stl', request: {} });
      await call('no_request', 'save_export', { name: 'a.stl', chosen: channel() });
      await call('number_name', 'save_export', { name: 7, request: {}, chosen: channel() });
      await call('no_text', 'save_component', { name: 'a.json' });
      await call('cancelled', 'save_component', { name: 'parts/a.json', text: '{}' });
  )", 6);
  ASSERT_TRUE(results.is_object()) << results;
  EXPECT_EQ(results["no_origin"]["error"],
            json::parse(R"({"code":"internal","message":"This Quorvane window cannot save files."})"));
  for (const char* call : {"no_channel", "no_request", "number_name", "no_text"})
    EXPECT_TRUE(results[call]["error"].is_string()) << call << ": " << results[call];
  EXPECT_EQ(results["cancelled"]["ok"], nullptr);
  EXPECT_EQ(results["chosen"], json::array());
  // Only the component's dialog opened, with its suggested name.
  const auto files = dialogs->asked_files();
  // One dialog for six calls shows that the other five failed before asking for a file.
  // `parts/a.json` is suggested without its folder.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(std::get<fw::SaveDialog>(files[0]).suggested_name, "a.json");
}

TEST_F(SavingCommandsTest, ACancelledExportTellsThePageNothingAndAsksTheServerNothing) {
  httplib::Server server;
  std::atomic<int> requests{0};
  server.Post(R"(/.*)", [&](const httplib::Request&, httplib::Response& response) {
    ++requests;
    response.set_content(R"({"bytes":1})", "application/json");
  });
  const int port = listening::bind_http_server(server, "127.0.0.1", 0).value_or(-1);
  ASSERT_GT(port, 0);
  // The port is bound before the thread starts, so the origin can be set at once. No ASSERT may
  // come between here and `join`: its early return would destroy a joinable thread and end the
  // test program.
  std::thread serving([&] { server.listen_after_bind(); });
  saving->server_origin->set("http://127.0.0.1:" + std::to_string(port));
  const json results = run_calls(R"(
      await call('cancelled', 'save_export', { name: 'a.stl', request: { format: 'stl' }, chosen: channel() });
  )", 1);
  // `stop` makes `listen_after_bind` return, so it has to come before the join.
  server.stop();
  serving.join();
  EXPECT_EQ(results["cancelled"]["ok"], nullptr) << results;
  EXPECT_EQ(results["chosen"], json::array());
  EXPECT_EQ(requests, 0);
  EXPECT_EQ(dialogs->asked_files().size(), 1u);
}

}  // namespace
}  // namespace qorv::test
