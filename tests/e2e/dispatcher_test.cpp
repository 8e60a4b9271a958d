// Page calls through the real bridge into the command dispatcher.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <future>
#include <thread>

#include "app/command_dispatcher.h"
#include "app/command_runtime.h"
#include "app/updates/update_state.h"
#include "app/updates/update_transfers.h"
#include "e2e/calling_page.h"
#include "window/framework_fixture.h"

namespace qorv::test {
namespace {

using nlohmann::json;
namespace fw = framework;

using DispatcherTest = FrameworkTest;

TEST_F(DispatcherTest, TaskCommandsRunOffTheCallingThreadAndOnlyNamedBodiesAreKnown) {
  page("/", calling_page);
  std::promise<void> released;
  std::shared_future<void> release = released.get_future().share();
  std::atomic<bool> at_once_on_main{false};
  std::atomic<bool> task_on_main{true};
  CommandRegistry registry;
  // The task waits until the at-once command has run: had the dispatcher run it on the thread
  // that delivers calls, the second call could never arrive.
  registry.add("check_update", [&, release](fw::App& app, const fw::Invocation& call) {
    task_on_main = app.on_main_thread();
    const bool came = release.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    call.responder.resolve(came ? "after reserve" : "timed out");
  });
  registry.add("reserve_update", [&](fw::App& app, const fw::Invocation& call) {
    at_once_on_main = app.on_main_thread();
    released.set_value();
    call.responder.resolve(7);
  });
  registry.add("cancel_update", [](fw::App&, const fw::Invocation& call) {
    auto transfer = call.u32_arg("transfer");
    if (!transfer) return call.responder.reject(transfer.error());
    call.responder.resolve(nullptr);
  });
  std::optional<fw::App> running;
  builder.command_handler([&](fw::Invocation call) { return running && dispatch_command(registry, *running, std::move(call)); });

  std::vector<std::string> permissions;
  for (const char* name : {"check_update", "reserve_update", "cancel_update", "save_export", "Check_update"})
    permissions.push_back(fw::command_permission(name));
  const int code = run_app_with(builder, [&](fw::App& app) {
    running = app;
    auto window = open_window(app, "qorv://localhost/", permissions);
    ASSERT_TRUE(wait_for_page(window, "typeof window.call === 'function'").is_boolean());
    ASSERT_TRUE(window.eval(R"(
      call('task', 'check_update', {});
      call('at_once', 'reserve_update', {});
      call('bad_transfer', 'cancel_update', { transfer: 'one' });
      call('no_body', 'save_export', {});
      call('other_case', 'Check_update', {});
      true)").has_value());
    auto results = wait_for_page(window, "Object.keys(window.results).length === 5 && window.results");
    ASSERT_TRUE(results.is_object()) << results;
    EXPECT_EQ(results["task"]["ok"], "after reserve");
    EXPECT_EQ(results["at_once"]["ok"], 7);
    EXPECT_TRUE(results["bad_transfer"]["error"].is_string()) << results["bad_transfer"];
    EXPECT_EQ(results["no_body"]["error"], "command save_export not found");
    EXPECT_EQ(results["other_case"]["error"], "command Check_update not found");
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(at_once_on_main);
  EXPECT_FALSE(task_on_main);
}

// Only the exact names of the page commands are known: another letter case, an empty name or a
// near miss is refused as unknown before the page's permissions are looked at; a known name the
// page may not call is refused as not allowed.
TEST_F(DispatcherTest, OnlyExactNamesAreKnownAndThatIsDecidedBeforeThePermission) {
  page("/", calling_page);
  auto registry = std::make_shared<const CommandRegistry>(make_command_registry(
      {.update_state = std::make_shared<UpdateState>(), .update_transfers = std::make_shared<UpdateTransfers>()}));
  std::optional<fw::App> running;
  add_page_commands(builder, registry, [&] { return running; });
  const std::pair<const char*, const char*> cases[] = {
      {"Get_slicer", "command Get_slicer not found"},
      {"GET_SLICER", "command GET_SLICER not found"},
      {"", "command  not found"},
      {" get_slicer", "command  get_slicer not found"},
      {"get_slicer ", "command get_slicer  not found"},
      {"get_slicerx", "command get_slicerx not found"},
      {"get", "command get not found"},
      {"getSlicer", "command getSlicer not found"},
      {"command:get_slicer", "command command:get_slicer not found"},
      {"Window:minimize", "command Window:minimize not found"},
      {"save_export", "command save_export is not allowed for qorv://localhost in window main"},
      {"get_slicer", "invalid args `printer` for command `get_slicer`: missing required key"},
  };
  const int code = run_app_with(builder, [&](fw::App& app) {
    running = app;
    // As in the program, the page holds the permissions of real names only.
    auto window = open_window(app, "qorv://localhost/", {fw::command_permission("get_slicer")});
    ASSERT_TRUE(wait_for_page(window, "typeof window.call === 'function'").is_boolean());
    std::string calls;
    for (std::size_t i = 0; i < std::size(cases); ++i)
      calls += "call(" + std::to_string(i) + ", " + json(cases[i].first).dump() + ", {});";
    ASSERT_TRUE(window.eval(calls + " true").has_value());
    auto results = wait_for_page(window, "Object.keys(window.results).length === " + std::to_string(std::size(cases)) +
                                             " && window.results");
    ASSERT_TRUE(results.is_object()) << results;
    for (std::size_t i = 0; i < std::size(cases); ++i)
      EXPECT_EQ(results[std::to_string(i)], json({{"error", cases[i].second}})) << '"' << cases[i].first << '"';
  });
  EXPECT_EQ(code, 0);
}

// A page that issues many calls whose work blocks (each waits here the way a request to the
// server waits) holds no more threads than the blocking pool has; the others wait their turn and
// are all answered. Meanwhile a command whose body hands nothing to the pool answers at once.
TEST_F(DispatcherTest, ManyBlockingCallsShareTheBoundedPoolWhileOtherCommandsStillAnswer) {
  page("/", calling_page);
  constexpr int calls = 3 * static_cast<int>(blocking_workers);
  std::mutex lock;
  std::condition_variable changed;
  bool released = false;
  int running = 0;
  int most_running = 0;
  CommandRegistry registry;
  registry.add("check_update", [&](fw::App&, const fw::Invocation& call) {
    auto started = run_blocking([&, responder = call.responder] {
      std::unique_lock guard(lock);
      most_running = std::max(most_running, ++running);
      changed.notify_all();
      changed.wait(guard, [&] { return released; });
      --running;
      responder.resolve(true);
    });
    if (!started) call.responder.reject(started.error());
  });
  registry.add("get_slicer", [](fw::App&, const fw::Invocation& call) { call.responder.resolve("at hand"); });
  std::optional<fw::App> app_handle;
  builder.command_handler(
      [&](fw::Invocation call) { return app_handle && dispatch_command(registry, *app_handle, std::move(call)); });
  auto release = [&] {
    std::lock_guard guard(lock);
    released = true;
    changed.notify_all();
  };
  const int code = run_app_with(builder, [&](fw::App& app) {
    app_handle = app;
    // However the test ends, no work is left waiting on what this test owns.
    std::shared_ptr<void> release_at_end(nullptr, [&](void*) { release(); });
    auto window = open_window(app, "qorv://localhost/",
                              {fw::command_permission("check_update"), fw::command_permission("get_slicer")});
    ASSERT_TRUE(wait_for_page(window, "typeof window.call === 'function'").is_boolean());
    ASSERT_TRUE(window.eval("for (let i = 0; i < " + std::to_string(calls) +
                            "; ++i) call('c' + i, 'check_update', {}); true")
                    .has_value());
    {
      std::unique_lock guard(lock);
      ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(20),
                                   [&] { return running >= static_cast<int>(blocking_workers); }));
    }
    // Time for calls beyond the bound to start, were they given threads of their own.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    {
      std::lock_guard guard(lock);
      EXPECT_EQ(most_running, static_cast<int>(blocking_workers));
    }
    ASSERT_TRUE(window.eval("call('meanwhile', 'get_slicer', {}); true").has_value());
    EXPECT_EQ(wait_for_page(window, "window.results.meanwhile", std::chrono::seconds(5)), json({{"ok", "at hand"}}));
    release();
    auto results = wait_for_page(window, "Object.keys(window.results).length === " + std::to_string(calls + 1) +
                                             " && Object.keys(window.results).every((k) => k === 'meanwhile' || "
                                             "window.results[k].ok === true)");
    EXPECT_EQ(results, true);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(most_running, static_cast<int>(blocking_workers));
}

}  // namespace
}  // namespace qorv::test

namespace qorv::test {
namespace {

TEST_F(DispatcherTest, UpdateTransfersThroughThePageCommands) {
  page("/", calling_page);
  const CommandRegistry registry = make_command_registry(
      {.update_state = std::make_shared<UpdateState>(), .update_transfers = std::make_shared<UpdateTransfers>()});
  std::optional<fw::App> running;
  builder.command_handler([&](fw::Invocation call) { return running && dispatch_command(registry, *running, std::move(call)); });
  const int code = run_app_with(builder, [&](fw::App& app) {
    running = app;
    auto window = open_window(app, "qorv://localhost/",
                              {fw::command_permission("reserve_update"), fw::command_permission("cancel_update"),
                               fw::command_permission("install_update")});
    ASSERT_TRUE(wait_for_page(window, "typeof window.call === 'function'").is_boolean());
    // Calls are answered in order: each waits for the one before it.
    ASSERT_TRUE(window.eval(R"(
      (async () => {
        await call('first', 'reserve_update', {});
        await call('second', 'reserve_update', {});
        await call('missing', 'cancel_update', {});
        await call('text', 'cancel_update', { transfer: String(window.results.second.ok) });
        await call('stale', 'cancel_update', { transfer: window.results.first.ok });
        await call('active', 'cancel_update', { transfer: window.results.second.ok });
        await call('again', 'cancel_update', { transfer: window.results.second.ok });
        await call('install_no_restart', 'install_update', { sha256: 'ab', transfer: 1 });
        await call('install_unchecked', 'install_update', { sha256: 'ab', restart: false, transfer: 1 });
      })();
      true)").has_value());
    auto results = wait_for_page(window, "Object.keys(window.results).length === 9 && window.results");
    ASSERT_TRUE(results.is_object()) << results;
    ASSERT_TRUE(results["first"]["ok"].is_number()) << results;
    EXPECT_NE(results["first"]["ok"], results["second"]["ok"]);
    EXPECT_TRUE(results["missing"]["error"].is_string());
    EXPECT_TRUE(results["text"]["error"].is_string());
    EXPECT_EQ(results["stale"]["error"], "The update has already finished.");
    // The ill-typed cancel changed nothing: the later id was still the active transfer.
    EXPECT_EQ(results["active"]["ok"], nullptr);
    EXPECT_EQ(results["again"]["error"], "The update has already finished.");
    // The install body runs only with all three arguments; a transfer that is no longer active
    // is refused with the text the page recognises.
    EXPECT_TRUE(results["install_no_restart"]["error"].is_string());
    EXPECT_NE(results["install_no_restart"]["error"], "cancelled");
    EXPECT_EQ(results["install_unchecked"]["error"], "cancelled");
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace qorv::test
