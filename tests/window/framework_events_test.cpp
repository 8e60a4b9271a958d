// Events both ways, window commands from the page, and how the loop ends.
#include <atomic>
#include <mutex>
#include <thread>

#include "framework/capability.h"
#include "window/framework_fixture.h"

namespace qorv::test {
namespace {

using nlohmann::json;
namespace fw = framework;

// Runs the application loop with real windows and checks events in both directions, the
// permissions they need, window commands sent by the page and how the loop ends. Each test hands
// run_app_with a body that opens a window and works on it while the loop runs, then checks the
// returned exit code. This page registers two listeners as it loads and leaves the outcome in
// globals: stopHi once both are registered, listenError once one is refused. The bodies read such
// globals with wait_for_page, so they must wait for stopHi before emitting events the page is
// expected to get.
constexpr const char* events_page = R"(<!doctype html><script>
window.got = [];
window.texts = [];
window.ready = Promise.all([
  window.__QORV__.listen('native:hi', (e) => { window.got.push([e.event, e.payload]); window.texts.push(JSON.stringify(e.payload)); }),
  window.__QORV__.listen('native:bye', (e) => window.got.push([e.event, e.payload])),
]).then(([stopHi]) => { window.stopHi = stopHi; return true; }, (error) => { window.listenError = error; });
</script>)";

TEST_F(FrameworkTest, EventsTravelBothWaysOnlyToListeners) {
  page("/", events_page);
  // The listener appends on the main thread while the body polls from its own, so both take this
  // mutex.
  std::mutex mutex;
  std::vector<fw::PageEvent> received;
  const int code = run_app_with(builder, [&](fw::App& app) {
    app.listen("page:hello", [&](const fw::PageEvent& event) {
      EXPECT_TRUE(app.on_main_thread());
      std::lock_guard lock(mutex);
      received.push_back(event);
    });
    // Removed again at once, so the page's later emit of this name must find no callback.
    const auto ignored = app.listen("page:ignored", [&](const fw::PageEvent&) { ADD_FAILURE() << "unlistened"; });
    app.unlisten(ignored);
    auto window = open_window(app, "qorv://localhost/",
                              {std::string(fw::permission::emit), std::string(fw::permission::listen),
                               std::string(fw::permission::unlisten)});
    // window.ready is a promise and therefore truthy from the start; it is stopHi that shows both
    // listeners are in place.
    ASSERT_EQ(wait_for_page(window, "window.ready && window.stopHi !== undefined"), true);

    // The trailing true gives eval a plain value instead of the last emit's promise.
    ASSERT_TRUE(window.eval(R"(
      __QORV__.emit('page:hello', { z: 1, a: 1, list: [{ y: 1, b: 2 }] });
      __QORV__.emit('page:hello');
      __QORV__.emit('page:ignored', 1);
      true)").has_value());
    ASSERT_TRUE(wait_until([&] {
      std::lock_guard lock(mutex);
      return received.size() == 2;
    }));
    {
      std::lock_guard lock(mutex);
      // The payload is relayed as the page wrote it, keys in its order.
      EXPECT_EQ(received[0].payload.value_or("null"), R"({"z":1,"a":1,"list":[{"y":1,"b":2}]})");
      EXPECT_EQ(received[0].origin, "qorv://localhost");
      EXPECT_EQ(received[0].window_label, "main");
      EXPECT_EQ(received[1].name, "page:hello");
      // An emit without a payload arrives as an empty optional, not as the text null.
      EXPECT_FALSE(received[1].payload.has_value());
    }

    // ordered_json keeps n before b; plain nlohmann::json would sort the keys and break the text
    // check below.
    EXPECT_TRUE(app.emit("native:hi", nlohmann::ordered_json{{"n", 1}, {"b", 2}}).has_value());
    EXPECT_TRUE(window.emit("native:unheard", 5).has_value());  // nobody listens: nothing arrives
    EXPECT_TRUE(app.emit("native:bye", nullptr).has_value());
    EXPECT_EQ(wait_for_page(window, "window.got.length === 2 && window.got"),
              json::parse(R"([["native:hi", {"n": 1, "b": 2}], ["native:bye", null]])"));
    // The comparison above ignores key order, so the page's own JSON text is compared too. Only
    // native:hi adds to texts, hence one entry.
    EXPECT_EQ(wait_for_page(window, "window.texts"), json::array({R"({"n":1,"b":2})"}));
    // After unlisten the page gets no more of that event.
    ASSERT_EQ(wait_for_page(window, "window.stopHi().then(() => { window.stopped = true; }), window.stopped === true"),
              true);
    EXPECT_TRUE(app.emit("native:hi", 2).has_value());
    EXPECT_TRUE(app.emit("native:bye", 3).has_value());
    // native:bye serves as the marker: a delivered native:hi with 2 would add an entry and make
    // the arrays differ.
    EXPECT_EQ(wait_for_page(window, "window.got.length >= 3 && window.got"),
              json::parse(R"([["native:hi", {"n": 1, "b": 2}], ["native:bye", null], ["native:bye", 3]])"));
  });
  EXPECT_EQ(code, 0);
}

TEST_F(FrameworkTest, APageWithoutTheEventPermissionsNeitherListensNorEmits) {
  page("/", events_page);
  std::atomic<int> received{0};
  const int code = run_app_with(builder, [&](fw::App& app) {
    app.listen("page:hello", [&](const fw::PageEvent&) { ++received; });
    auto window = open_window(app, "qorv://localhost/", {});
    EXPECT_EQ(wait_for_page(window, "window.listenError"),
              "command event:listen is not allowed for qorv://localhost in window main");
    EXPECT_EQ(wait_for_page(window, "__QORV__.emit('page:hello').catch((e) => { window.emitError = e; }), window.emitError"),
              "command event:emit is not allowed for qorv://localhost in window main");
    EXPECT_TRUE(app.emit("native:hi", 1).has_value());
    // An absence cannot be waited for, so a wrongly delivered event gets 200 ms to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // A failed eval becomes -1 and cannot pass for an empty list.
    EXPECT_EQ(window.eval("window.got.length").value_or(-1), 0);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(received, 0);
}

TEST_F(FrameworkTest, ExitEndsTheLoopWithItsCodeAfterTheExitHook) {
  // Starts at a value neither exit request uses, so a hook that never ran is noticed.
  std::atomic<int> hook_code{-1};
  std::atomic<bool> hook_on_main{false};
  std::optional<fw::App> kept;
  const int code = run_app_with(
      builder,
      [&](fw::App& app) {
        // Copied out so that the handle can be used after the loop has ended.
        kept = app;
        auto window = app.create_window({});
        ASSERT_TRUE(window.has_value());
        app.exit(7);
        app.exit(3);  // the first request wins
      },
      std::chrono::seconds(60),
      [&](fw::App& app, const fw::RunExit& exit) {
        hook_code = exit.code;
        hook_on_main = app.on_main_thread();
      });
  EXPECT_EQ(code, 7);
  EXPECT_EQ(hook_code, 7);
  EXPECT_TRUE(hook_on_main);
  // Once the loop has ended, work for it is refused instead of waiting forever.
  ASSERT_TRUE(kept.has_value());
  EXPECT_FALSE(kept->post([] {}));
  std::optional<int> ran;
  // That get() returns at all shows the refusal does not block; the empty optional shows the
  // function did not run.
  std::thread([&] { ran = kept->run_on_main<int>([] { return 1; }).get(); }).join();
  EXPECT_FALSE(ran.has_value());
  EXPECT_FALSE(kept->create_window({}).has_value());
}

TEST_F(FrameworkTest, ThePageClosingTheLastWindowEndsTheLoopWithZero) {
  page("/", "<!doctype html><p>page</p>");
  const int code = run_app_with(builder, [&](fw::App& app) {
    auto window = open_window(app, "qorv://localhost/", {std::string(fw::permission::close),
                                                          std::string(fw::permission::is_maximized),
                                                          std::string(fw::permission::toggle_maximize)});
    ASSERT_EQ(wait_for_page(window, "typeof __QORV__ === 'object'"), true);
    ASSERT_TRUE(window.eval("__QORV__.window.toggleMaximize(); true").has_value());
    // The window manager maximises in its own time; ask until it has.
    EXPECT_EQ(wait_for_page(window, "__QORV__.window.isMaximized().then((m) => { window.maximized = m; }), "
                                    "window.maximized === true"),
              true);
    ASSERT_TRUE(window.eval("__QORV__.window.close(); true").has_value());
    // A closed window is no longer found by its label.
    EXPECT_TRUE(wait_until([&] { return !app.window("main").has_value(); }));
    // The body returns well after the loop ended with 0; its own exit request is ignored.
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace qorv::test
