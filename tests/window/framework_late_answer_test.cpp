// Answers given long after their call, as when a dialog waited for the user: WebKit drops its
// shared script context after ten idle seconds and makes a new one on the next use, and an answer
// must reach the page whole across that change without harming the script engine. A normal run
// sees the answers; tests/window/targets.cmake runs this test once more under Valgrind, which sees
// any memory of the engine used after it was freed.
#include <mutex>
#include <thread>
#include <vector>

#include "e2e/calling_page.h"
#include "window/framework_fixture.h"

namespace qorv::test {
namespace {

using nlohmann::json;
namespace fw = framework;

// Longer than WebKit keeps an idle shared script context (ten seconds).
constexpr auto past_idle_release = std::chrono::seconds(12);

TEST_F(FrameworkTest, AnswersGivenAfterWebKitsIdleScriptContextWasDroppedReachThePage) {
  page("/", calling_page);
  std::mutex mutex;
  std::vector<fw::Responder> held;
  builder.command_handler([&](fw::Invocation call) {
    if (call.command == "hold") {
      std::lock_guard lock(mutex);
      held.push_back(call.responder);
      return true;
    }
    if (call.command == "release") {
      std::vector<fw::Responder> answered;
      {
        std::lock_guard lock(mutex);
        answered.swap(held);
      }
      // One answer from the event loop, the others from a worker, as dialogs and file work do.
      if (!answered.empty()) answered[0].resolve("the late answer 0, held past the idle release");
      std::thread([answered] {
        for (std::size_t i = 1; i < answered.size(); ++i)
          answered[i].resolve(json{{"late", i}, {"text", "the late answer " + std::to_string(i)}});
      }).join();
      call.responder.resolve("released");
      return true;
    }
    if (call.command == "echo") {
      call.responder.resolve(call.args);
      return true;
    }
    return false;
  });
  const int code = run_app_with(
      builder,
      [&](fw::App& app) {
        auto window = open_window(app, "qorv://localhost/",
                                  {fw::command_permission("hold"), fw::command_permission("release"),
                                   fw::command_permission("echo")});
        ASSERT_TRUE(wait_for_page(window, "typeof window.call === 'function'", std::chrono::seconds(60)).is_boolean());
        ASSERT_TRUE(window.eval("for (let i = 0; i < 3; i++) call('held' + i, 'hold'); true").has_value());
        ASSERT_TRUE(wait_until([&] {
          std::lock_guard lock(mutex);
          return held.size() == 3;
        }, std::chrono::seconds(60)));
        // Nothing touches a script while the calls wait, so WebKit drops its context.
        std::this_thread::sleep_for(past_idle_release);
        ASSERT_TRUE(window.eval("call('release', 'release'); true").has_value());
        auto results = wait_for_page(window, "Object.keys(window.results).length === 4 && window.results",
                                     std::chrono::seconds(60));
        ASSERT_TRUE(results.is_object()) << results;
        EXPECT_EQ(results["release"]["ok"], "released");
        EXPECT_EQ(results["held0"]["ok"], "the late answer 0, held past the idle release");
        EXPECT_EQ(results["held1"]["ok"], json::parse(R"({"late":1,"text":"the late answer 1"})"));
        EXPECT_EQ(results["held2"]["ok"], json::parse(R"({"late":2,"text":"the late answer 2"})"));
        // Many more answers go through the new context, which is then dropped in its turn.
        ASSERT_TRUE(window.eval(R"(window.echoes = Promise.all(Array.from({ length: 200 }, (_, i) =>
          window.__QORV__.invoke('echo', { text: 'echo ' + i }))).then((all) => { window.echoed = all.length; });
          true)").has_value());
        EXPECT_EQ(wait_for_page(window, "window.echoed", std::chrono::seconds(60)), 200);
        std::this_thread::sleep_for(past_idle_release);
        ASSERT_TRUE(window.eval("call('after', 'echo', { text: 'still here' }); true").has_value());
        EXPECT_EQ(wait_for_page(window, "window.results.after && window.results.after.ok", std::chrono::seconds(60)),
                  json::parse(R"({"text":"still here"})"));
      },
      std::chrono::minutes(4));
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace qorv::test
