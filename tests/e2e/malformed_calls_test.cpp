// Calls that the program cannot read, through the real bridge into the dispatcher: each is
// answered once, under its own id, so the page's promise settles.
#include "app/command_dispatcher.h"
#include "app/updates/update_state.h"
#include "app/updates/update_transfers.h"
#include "json_text.h"
#include "window/framework_fixture.h"

namespace qorv::test {
namespace {

using nlohmann::json;
namespace fw = framework;

// call(name, cmd, args) keeps the outcome in window.results[name]; every reply that reaches the
// page is counted by its id (window.replies), also those to calls the page's bridge never made,
// and its error kept ("ok" for a value: window.errors).
constexpr const char* counting_page = R"(<!doctype html><html><body><script>
window.results = {};
window.replies = {};
window.errors = {};
window.call = (name, cmd, args) => window.__QORV__.invoke(cmd, args).then(
  (value) => { window.results[name] = { ok: value }; }, (error) => { window.results[name] = { error }; });
window.addEventListener('message', (event) => {
  const message = event.data && event.data.__qorv_bridge__;
  if (!message || message.kind !== 'reply') return;
  window.replies[message.id] = (window.replies[message.id] || 0) + 1;
  window.errors[message.id] = message.ok ? 'ok' : message.error;
});
</script></body></html>)";

using MalformedCallsTest = FrameworkTest;

TEST_F(MalformedCallsTest, ALoneSurrogateAnywhereInACallIsAnsweredUnderItsOwnId) {
  page("/", counting_page);
  auto registry = std::make_shared<const CommandRegistry>(make_command_registry(
      {.update_state = std::make_shared<UpdateState>(), .update_transfers = std::make_shared<UpdateTransfers>()}));
  std::optional<fw::App> running;
  add_page_commands(builder, registry, [&] { return running; });
  // Each call as the page writes it: the command and its arguments as a script expression.
  const std::pair<const char*, const char*> calls[] = {
      {"get_slicer", R"({ printer: '\udc00' })"},
      {"get_slicer", R"({ printer: 'Prusa \ud800' })"},
      {"choose_slicer", R"({ printer: 'p', target: '\ud800x' })"},
      {"save_export", R"({ name: 'a.stl', request: { model: { label: ['ok', '\udfff'] } }, chosen: {} })"},
      {"open_in_slicer", R"({ printer: 'p', request: { threeMf: { ['\udbff']: 'prusaslicer' } } })"},
      {"get_slicer", R"({ ['\udc00printer']: 'p', printer: 'p' })"},
      {"read_dropped_file", R"({ id: 1, catalog: false, note: '\ud800\ud800' })"},
      {R"(\udc00get_slicer)", "{}"},
      {"event:emit", R"({ event: 'qorv:painted', payload: { text: '\udc00' } })"},
      {"window:set-title", R"({ title: 'T\udc00' })"},
  };
  const int code = run_app_with(builder, [&](fw::App& app) {
    running = app;
    std::vector<std::string> permissions{std::string(fw::permission::emit), std::string(fw::permission::set_title)};
    for (const char* name : {"get_slicer", "choose_slicer", "save_export", "open_in_slicer", "read_dropped_file"})
      permissions.push_back(fw::command_permission(name));
    auto window = open_window(app, "qorv://localhost/", permissions);
    ASSERT_TRUE(wait_for_page(window, "typeof window.call === 'function'").is_boolean());
    std::string script;
    for (std::size_t i = 0; i < std::size(calls); ++i)
      script += "call(" + std::to_string(i) + ", '" + calls[i].first + "', " + calls[i].second + ");";
    // A surrogate pair is well formed: that call runs.
    script += R"(call('pair', 'get_slicer', { printer: '\ud83d\ude00' });)";
    ASSERT_TRUE(window.eval(script + " true").has_value());
    const std::size_t count = std::size(calls) + 1;
    auto results = wait_for_page(
        window, "Object.keys(window.results).length === " + std::to_string(count) + " && window.results");
    ASSERT_TRUE(results.is_object()) << "answered: " << window.eval("window.results").value_or(nullptr);
    for (std::size_t i = 0; i < std::size(calls); ++i)
      EXPECT_EQ(results[std::to_string(i)], json({{"error", "the call is not well formed"}}))
          << calls[i].first << " " << calls[i].second;
    EXPECT_EQ(results["pair"], json({{"ok", nullptr}}));
    // One answer each: the page's calls have ids 1 up to `count`, and no reply went elsewhere.
    json once = json::object();
    for (std::size_t id = 1; id <= count; ++id) once[std::to_string(id)] = 1;
    EXPECT_EQ(window.eval("window.replies").value_or(nullptr), once);
  });
  EXPECT_EQ(code, 0);
}

// Messages that are not calls of the page's bridge but carry an id beside them (a page script
// posting to the bridge itself) are answered under that id, with the bad-call error.
TEST_F(MalformedCallsTest, ATextTheBridgeCannotReadIsAnsweredUnderTheIdBesideIt) {
  page("/", counting_page);
  builder.command_handler([](fw::Invocation call) {
    call.responder.resolve("ran");
    return true;
  });
  const int code = run_app_with(builder, [&](fw::App& app) {
    auto window = open_window(app, "qorv://localhost/", {fw::command_permission("get_slicer")});
    ASSERT_TRUE(wait_for_page(window, "typeof window.call === 'function'").is_boolean());
    ASSERT_TRUE(window.eval(R"(
      const forge = (message) => window.postMessage({ __qorv_bridge__: Object.assign({ kind: 'call' }, message) }, '*');
      forge({ id: 9001, text: '{not json' });
      forge({ id: 9002, text: '{"id":9002,"cmd":"get_slicer","args":{"printer":"' + '\udc00' + '"}}' });
      forge({ id: 9003, text: 5 });
      forge({ id: 9004, text: '{"cmd":"get_slicer","args":{}}' });
      forge({ id: 9005, text: '{"id":9005,"cmd":"get_slicer","args":{}}' });
      true)").has_value());
    auto errors = wait_for_page(window, "Object.keys(window.errors).length === 5 && window.errors");
    ASSERT_TRUE(errors.is_object()) << window.eval("window.errors").value_or(nullptr);
    // A call's text without an id of its own is still a call, answered under the id beside it.
    EXPECT_EQ(errors, json({{"9001", "the call is not well formed"},
                            {"9002", "the call is not well formed"},
                            {"9003", "the call is not well formed"},
                            {"9004", "ok"},
                            {"9005", "ok"}}));
    EXPECT_EQ(window.eval("window.replies").value_or(nullptr),
              json({{"9001", 1}, {"9002", 1}, {"9003", 1}, {"9004", 1}, {"9005", 1}}));
  });
  EXPECT_EQ(code, 0);
}

// A call nested deeper than the program reads, through the page's bridge or posted to the bridge
// by a page script, is answered under its own id with the bad-call error, before anything copies
// its value; calls at the bound, and calls after the deepest, run as any other.
TEST_F(MalformedCallsTest, ACallNestedPastTheBoundIsAnsweredUnderItsOwnIdAndTheProgramGoesOn) {
  page("/", counting_page);
  builder.command_handler([](fw::Invocation call) {
    call.responder.resolve("ran");
    return true;
  });
  const int code = run_app_with(builder, [&](fw::App& app) {
    auto window = open_window(app, "qorv://localhost/", {fw::command_permission("get_slicer")});
    ASSERT_TRUE(wait_for_page(window, "typeof window.call === 'function'").is_boolean());
    // The call's text {"id":..,"cmd":..,"args":{"v":...}} nests two levels more than `v`.
    const std::string past_v = std::to_string(json_depth_limit - 1);
    const std::string at_v = std::to_string(json_depth_limit - 2);
    ASSERT_TRUE(window.eval(R"(
      const nest = (depth) => '['.repeat(depth) + ']'.repeat(depth);
      const forge = (message) => window.postMessage({ __qorv_bridge__: Object.assign({ kind: 'call' }, message) }, '*');
      call('at', 'get_slicer', { v: JSON.parse(nest()" + at_v + R"()) });
      call('past', 'get_slicer', { v: JSON.parse(nest()" + past_v + R"()) });
      forge({ id: 9101, text: '{"id":9101,"cmd":"get_slicer","args":{"v":' + nest(200000) + '}}' });
      forge({ id: 9102, text: '{"id":9102,"cmd":"get_slicer","args":' + '{"v":'.repeat(200000) + '1' + '}'.repeat(200000) + '}' });
      call('after', 'get_slicer', {});
      true)").has_value());
    auto errors = wait_for_page(window, "Object.keys(window.errors).length === 5 && window.errors");
    ASSERT_TRUE(errors.is_object()) << window.eval("window.errors").value_or(nullptr);
    EXPECT_EQ(window.eval("window.results").value_or(nullptr),
              json({{"at", {{"ok", "ran"}}},
                    {"past", {{"error", "the call is not well formed"}}},
                    {"after", {{"ok", "ran"}}}}));
    EXPECT_EQ(errors["9101"], "the call is not well formed");
    EXPECT_EQ(errors["9102"], "the call is not well formed");
    EXPECT_EQ(window.eval("window.replies").value_or(nullptr),
              json({{"1", 1}, {"2", 1}, {"3", 1}, {"9101", 1}, {"9102", 1}}));
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace qorv::test
