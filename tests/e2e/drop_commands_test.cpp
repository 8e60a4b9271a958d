// The page commands of drops through the real bridge and the command dispatcher, with the
// program's own command bodies: argument checks, the raw byte answer, the project queue.
#include "app/command_dispatcher.h"
#include "app/updates/update_state.h"
#include "app/updates/update_transfers.h"
#include "e2e/calling_page.h"
#include "file_drop/drop_offers.h"
#include "window/framework_fixture.h"

namespace qorv::test {
namespace {

using nlohmann::json;
namespace fw = framework;

using DropCommandsTest = FrameworkTest;

// One recorded drop serves all eight calls. The four ill-typed calls and the one with another id
// come before the good read, so that read succeeds only if none of them used up the offer.
TEST_F(DropCommandsTest, TheOfferedFileIsReadOnceAndIllTypedCallsChangeNothing) {
  page("/", calling_page);
  write_file(dir_ / "part.stl", "solid part");
  auto drops = std::make_shared<Drops>();
  {
    // The inner block ends the lock before the app starts, so it is not held while the page's
    // commands run.
    std::lock_guard guard(drops->lock);
    // The first drop recorded gets id 1, which the page's calls below rely on; id 2 stands for an
    // offer that was never made.
    record_drop(*drops, {dir_ / "part.stl"}, std::chrono::steady_clock::now());
  }
  // The registry below is made without the drops, so the command body has to reach them through
  // the app's managed state.
  builder.manage<Drops>(drops);
  const CommandRegistry registry = make_command_registry(
      {.update_state = std::make_shared<UpdateState>(), .update_transfers = std::make_shared<UpdateTransfers>()});
  // Empty until the app runs: a call that came earlier would be turned away by the handler instead
  // of reaching an app that is not there. The handler holds references, so this and the registry
  // must outlive the run.
  std::optional<fw::App> running;
  builder.command_handler([&](fw::Invocation call) { return running && dispatch_command(registry, *running, std::move(call)); });
  const int code = run_app_with(builder, [&](fw::App& app) {
    running = app;
    auto window = open_window(app, "qorv://localhost/",
                              {fw::command_permission("read_dropped_file"), fw::command_permission("next_project_file")});
    ASSERT_TRUE(wait_for_page(window, "typeof window.call === 'function'").is_boolean());
    // One call after another, in this order.
    ASSERT_TRUE(window.eval(R"(
      (async () => {
        await call('negative', 'read_dropped_file', { id: -1, catalog: false });
        await call('too_large', 'read_dropped_file', { id: 4294967296, catalog: false });
        await call('no_catalog', 'read_dropped_file', { id: 1 });
        await call('text_catalog', 'read_dropped_file', { id: 1, catalog: 'no' });
        await call('other_id', 'read_dropped_file', { id: 2, catalog: false });
        await call('read', 'read_dropped_file', { id: 1, catalog: false });
        await call('again', 'read_dropped_file', { id: 1, catalog: false });
        await call('no_project', 'next_project_file', {});
      })();
      true)").has_value());
    // The expression stays false until the eighth answer is in, so the checks below see a complete
    // set.
    auto results = wait_for_page(window, "Object.keys(window.results).length === 8 && window.results");
    ASSERT_TRUE(results.is_object()) << results;
    EXPECT_EQ(results["negative"]["error"],
              "invalid args `id` for command `read_dropped_file`: expected a whole number from 0 to 4294967295");
    // 4294967296 is 2^32, one more than 32 bits hold. Cut down to 32 bits it would become 0, so it
    // has to be refused like -1, not wrapped.
    EXPECT_EQ(results["too_large"]["error"], results["negative"]["error"]);
    EXPECT_EQ(results["no_catalog"]["error"], "invalid args `catalog` for command `read_dropped_file`: missing required key");
    EXPECT_EQ(results["text_catalog"]["error"], "invalid args `catalog` for command `read_dropped_file`: expected a boolean");
    EXPECT_EQ(results["other_id"]["error"], "Drop the file again.");
    // "solid part" is 5 + 1 + 4 = 10 bytes, so the count shows that the content came back whole.
    EXPECT_EQ(results["read"]["ok"], json::parse(R"({"bytes": 10, "text": "solid part"})"));
    // The successful read used up the offer: the same id now gets the answer of an unknown one.
    EXPECT_EQ(results["again"]["error"], "Drop the file again.");
    EXPECT_EQ(results["no_project"]["ok"], nullptr);
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace qorv::test
