// Later launches handed to a running window: the window comes forward, project files are queued
// until the server is ready, and other launches get the "Quorvane is already open" notice.
#include "instance/second_launch.h"

#include <gtest/gtest.h>

#include "file_drop/drops.h"
#include "window/main_window_fixture.h"

namespace qorv {
namespace {

using namespace window_test;

// What one test hands to the launches it simulates. The state passed to on_second_launch carries
// no Drops, so the same object is also given to the app through the builder. That is how a test
// can look into the queue the app fills.
struct Launches {
  std::shared_ptr<Drops> drops = std::make_shared<Drops>();
  SecondLaunchState state;
  TempDir folders;
  RunningInstance running;
};

// Calls on_second_launch on the event loop's thread, as the single-instance coordination does.
void second_launch(WindowRun& run, const SecondLaunchState& state, std::vector<std::string> args,
                   std::string cwd) {
  // The lambda returns a value only so that there is a future to wait on. Once it is ready,
  // on_second_launch has returned, so a test may look at the queues straight away.
  auto done = run.app.run_on_main<bool>([&] {
    on_second_launch(state, run.app, args, cwd);
    return true;
  });
  // A fatal assertion in a helper ends the helper, not the test that called it.
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

// Copies the queue under its lock, because the event loop's thread also works on it. Tests then
// compare a snapshot without holding the lock.
std::vector<std::filesystem::path> queued(Drops& drops) {
  std::lock_guard guard(drops.lock);
  return {drops.project_files.begin(), drops.project_files.end()};
}

// Sets up a program file and a data folder on disk, opens the main window and runs `body` once
// that window is visible. `launches` lives in this frame, so it stays valid for the whole window
// run.
void run_with_launches(const std::function<void(WindowRun&, Launches&)>& body) {
  Launches launches;
  // The notices are compared as text with paths built from this root, so symbolic links in the
  // temporary path are resolved first.
  const auto root = std::filesystem::canonical(launches.folders.path());
  write_file(root / "app" / "quorvane", "");
  std::filesystem::create_directories(root / "app" / "data");
  launches.running = RunningInstance{root / "app" / "data", {}, root, root / "app" / "quorvane"};
  run_main_window(
      "",
      [&](WindowRun& run) {
        // Built only here because the window_shown and notices_ready flags belong to the run.
        // Sharing them lets a test change a flag and have the next launch see it.
        launches.state = SecondLaunchState{LaunchContext{std::nullopt, root / "home", std::nullopt},
                                           std::make_shared<InstanceState>(), run.window_shown, run.notices_ready};
        // A failed visibility query counts as not visible, so the wait goes on. If the window
        // never appears, `body` is not run.
        ASSERT_TRUE(wait_until([&] { return run.window.is_visible().value_or(false); }, 5000));
        body(run, launches);
      },
      [&](framework::Builder& builder) { builder.manage(launches.drops); });
}

// No server is set in the instance state here. Of three launches two name a project, so exactly
// two entries are pending, in launch order and with their own arguments and working folder. The
// upper-case .QORV ending is accepted too.
TEST(SecondLaunchWindow, BeforeTheServerProjectsQueueAndOtherLaunchesAreForgotten) {
  run_with_launches([](WindowRun& run, Launches& launches) {
    const std::string program = launches.running.exe->string();
    second_launch(run, launches.state, {program, "--import-qorv", "/projects/first.qorv"}, "/work");
    second_launch(run, launches.state, {program}, "/work");
    second_launch(run, launches.state, {program, "--import-qorv", "/projects/second.QORV", "--data", "/d"}, "/w2");
    {
      std::lock_guard guard(launches.state.instance->lock);
      ASSERT_EQ(launches.state.instance->pending.size(), 2u);
      EXPECT_EQ(launches.state.instance->pending[0].project, "/projects/first.qorv");
      EXPECT_EQ(launches.state.instance->pending[0].cwd, "/work");
      EXPECT_EQ(launches.state.instance->pending[1].args,
                (std::vector<std::string>{program, "--import-qorv", "/projects/second.QORV", "--data", "/d"}));
    }
    // Pending launches have not reached the page's queue yet, and the plain launch in between
    // raised no dialog.
    EXPECT_TRUE(queued(*launches.drops).empty());
    EXPECT_TRUE(run.dialogs->messages().empty());
  });
}

TEST(SecondLaunchWindow, WithTheServerLaunchesAreAnsweredAtOnce) {
  run_with_launches([](WindowRun& run, Launches& launches) {
    {
      std::lock_guard guard(launches.state.instance->lock);
      // Setting the server is what switches on_second_launch from remembering launches to
      // answering them. It is done under the lock that guards the instance state.
      launches.state.instance->server = std::make_shared<RunningInstance>(launches.running);
    }
    const std::string program = launches.running.exe->string();
    const std::string data = launches.running.data.string();

    // A project hand-over for this window's folder goes to the page's queue.
    second_launch(run, launches.state, {program, "--import-qorv", "/projects/part.qorv"}, "/work");
    EXPECT_EQ(queued(*launches.drops), (std::vector<std::filesystem::path>{"/projects/part.qorv"}));
    EXPECT_TRUE(run.dialogs->messages().empty());

    // One that names another data folder is refused with a warning dialog.
    second_launch(run, launches.state, {program, "--import-qorv", "/projects/other.qorv", "--data", "/elsewhere"},
                  "/work");
    // Still the one project from before: the refused launch added nothing.
    EXPECT_EQ(queued(*launches.drops).size(), 1u);
    // The dialog may be recorded after on_second_launch has returned, so the count is polled
    // instead of read once.
    ASSERT_TRUE(wait_until([&] { return run.dialogs->messages().size() == 1; }, 3000));
    auto message = run.dialogs->messages()[0];
    EXPECT_EQ(message.title, "Quorvane is already open");
    EXPECT_EQ(message.message, "This window runs " + program + " with its data in " + data +
                                   ".\n\nThe Quorvane you started would use /elsewhere. Close this window first "
                                   "to work with that data.");

    // A plain launch while the page does not listen for notices: a native dialog.
    second_launch(run, launches.state, {program}, "/work");
    ASSERT_TRUE(wait_until([&] { return run.dialogs->messages().size() == 2; }, 3000));
    message = run.dialogs->messages()[1];
    EXPECT_EQ(message.title, "Quorvane is already open");
    // This launch names no data folder of its own, so the text stops after the running window's
    // folder and the kind is info.
    EXPECT_EQ(message.message, "This window runs " + program + " with its data in " + data + ".");
    EXPECT_EQ(message.kind, framework::MessageKind::info);

    // The same while the page listens: the notice goes to the page, not into a dialog.
    run.notices_ready->store(true);
    second_launch(run, launches.state, {program}, "/work");
    // The absence of a dialog cannot be waited for, so the test gives one time to appear and then
    // checks that the count is still 2.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(run.dialogs->messages().size(), 2u);
  });
}

TEST(SecondLaunchWindow, AWindowNotShownYetStaysHiddenAMinimisedOneComesBack) {
  run_with_launches([](WindowRun& run, Launches& launches) {
    const std::string program = launches.running.exe->string();
    ASSERT_TRUE(run.window.minimize());
    ASSERT_TRUE(wait_until([&] { return run.window.is_minimized().value_or(false); }, 3000));
    second_launch(run, launches.state, {program}, "/work");
    // A failed query counts as still minimised, so it cannot end the wait as a false success. The
    // visibility checks below choose their fallbacks the same way.
    EXPECT_TRUE(wait_until([&] { return !run.window.is_minimized().value_or(true); }, 3000));
    EXPECT_TRUE(run.window.is_visible().value_or(false));

    // As before the first paint: hidden, and the flag unset.
    ASSERT_TRUE(run.window.hide());
    // With the flag cleared, a launch must leave the window hidden, whereas the minimised window
    // above was brought back while the flag was untouched.
    run.window_shown->store(false);
    second_launch(run, launches.state, {program}, "/work");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(run.window.is_visible().value_or(true));
  });
}

}  // namespace
}  // namespace qorv
