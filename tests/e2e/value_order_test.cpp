// Values between the page and the server, through the real bridge and the dispatcher to a real
// loopback server: the page's request reaches the server as the page wrote it, the server's error
// reaches the page unchanged, and what the program builds has its keys in their fixed order. The
// page reports each outcome as the JSON text it received.
#include "app/command_dispatcher.h"
#include "app/saving/saving.h"
#include "app/updates/update_state.h"
#include "app/updates/update_transfers.h"
#include "e2e/export_server.h"
#include "support/scripted_dialogs.h"
#include "window/framework_fixture.h"

namespace qorv::test {
namespace {

namespace fs = std::filesystem;
namespace fw = framework;
using nlohmann::json;

constexpr const char* calling_page = R"(<!doctype html><html><body><script>
window.call = (cmd, args) => window.__QORV__.invoke(cmd, args).then(
  (value) => 'ok ' + JSON.stringify(value), (error) => 'error ' + JSON.stringify(error));
window.channel = () => new window.__QORV__.Channel(() => {});
</script></body></html>)";

class ValueOrderTest : public FrameworkTest {
 protected:
  ValueOrderTest() {
    page("/", calling_page);
    builder.dialog_layer(dialogs);
    builder.manage<Saving>(std::make_shared<Saving>(Saving{std::string(64, 'c'), std::make_shared<ServerOrigin>()}));
    builder.command_handler([this](fw::Invocation call) { return running && dispatch_command(registry, *running, std::move(call)); });
  }

  // Runs `body` with a window whose page may call the saving and slicer commands, the server
  // being the test's.
  void with_page(const std::function<void(fw::Window&)>& body) {
    const int code = run_app_with(builder, [&](fw::App& app) {
      running = app;
      app.state<Saving>()->server_origin->set(server.origin());
      std::vector<std::string> permissions;
      for (const char* name : {"save_export", "get_slicer", "choose_slicer", "open_in_slicer"})
        permissions.push_back(fw::command_permission(name));
      auto window = open_window(app, "qorv://localhost/", permissions);
      ASSERT_TRUE(wait_for_page(window, "typeof window.call === 'function'").is_boolean());
      body(window);
    });
    EXPECT_EQ(code, 0);
  }

  // What the page received for one command: "ok " or "error " and the value's JSON text.
  // `args` is a script expression.
  static std::string call(fw::Window& window, const std::string& command, const std::string& args) {
    const std::string script = "window.last = undefined; call(" + json(command).dump() + ", " + args +
                               ").then(r => { window.last = r; }); true";
    EXPECT_TRUE(window.eval(script).has_value());
    const json last = wait_for_page(window, "window.last !== undefined && window.last");
    return last.is_string() ? last.get<std::string>() : last.dump();
  }

  static std::string quoted(const fs::path& path) { return json(path.string()).dump(); }

  ExportServer server;
  std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
  CommandRegistry registry = make_command_registry(
      {.update_state = std::make_shared<UpdateState>(), .update_transfers = std::make_shared<UpdateTransfers>()});
  std::optional<fw::App> running;
};

TEST_F(ValueOrderTest, SaveExportPassesTheRequestAndTheServersErrorOnAsWritten) {
  // The page's export request, its keys out of alphabetical order at every depth.
  const std::string request = R"({"zoom":1,"format":"stl","model":{"width":40,"depth":[{"y":1,"b":2}]},"name":"a"})";
  const std::string args = "{ name: 'a.stl', request: " + request + ", chosen: channel() }";
  with_page([&](fw::Window& window) {
    server.answer_text(200, R"({"warning":"Thin walls","bytes":3})");
    dialogs->answer_path(dir_ / "a.stl");
    EXPECT_EQ(call(window, "save_export", args),
              R"(ok {"bytes":3,"folder":)" + quoted(dir_.path()) + R"(,"name":"a.stl","warning":"Thin walls"})");
    server.answer_text(507, R"({"error":{"message":"The disk is full.","free":0,"code":"disk_full"}})");
    dialogs->answer_path(dir_ / "b.stl");
    EXPECT_EQ(call(window, "save_export", args), R"(error {"message":"The disk is full.","free":0,"code":"disk_full"})");
  });
  EXPECT_EQ(server.bodies(), (std::vector<std::string>{R"({"export":)" + request + R"(,"target":)" + quoted(dir_ / "a.stl") + "}",
                                                       R"({"export":)" + request + R"(,"target":)" + quoted(dir_ / "b.stl") + "}"}));
}

TEST_F(ValueOrderTest, SlicerChoicesAndOpeningInASlicerKeepTheirOrder) {
  const fs::path slicer = dir_ / "bin" / "prusa-slicer";
  write_file(slicer, "#!/bin/sh\nexit 0\n");
  fs::permissions(slicer, fs::perms(0755));
  const fs::path project = dir_ / "exports" / "plate.3mf";
  write_file(project, "3mf bytes");
  const std::string request =
      R"({"threeMf":{"target":"prusaslicer","extra":{"z":1,"a":2}},"format":"3mf","perPart":false,"openId":"o1","expectedRevision":0})";
  const std::string printer = json("order " + dir_.path().filename().string()).dump();
  with_page([&](fw::Window& window) {
    const std::string choice = R"({"target":"prusaslicer","path":)" + quoted(slicer) + "}";
    dialogs->answer_path(slicer);
    EXPECT_EQ(call(window, "choose_slicer", "{ printer: " + printer + ", target: 'prusaslicer' }"), "ok " + choice);
    EXPECT_EQ(call(window, "get_slicer", "{ printer: " + printer + " }"), "ok " + choice);

    server.answer_text(200, R"({"warning":"Thin walls","plateCount":2,"path":)" + quoted(project) + R"(,"bytes":9})");
    // `plateCount` stands between `name` and `warning`.
    EXPECT_EQ(call(window, "open_in_slicer", "{ printer: " + printer + ", request: " + request + " }"),
              R"(ok {"bytes":9,"folder":)" + quoted(project.parent_path()) +
                  R"(,"name":"plate.3mf","plateCount":2,"warning":"Thin walls"})");
    server.answer_text(409, R"({"error":{"message":"Stale.","expected":3,"code":"stale"}})");
    EXPECT_EQ(call(window, "open_in_slicer", "{ printer: " + printer + ", request: " + request + " }"),
              R"(error {"message":"Stale.","expected":3,"code":"stale"})");
  });
  EXPECT_EQ(server.bodies(), (std::vector<std::string>{request, request}));
}

}  // namespace
}  // namespace qorv::test
