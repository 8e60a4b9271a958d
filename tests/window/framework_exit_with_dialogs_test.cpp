// The application's exit (its own, or a stop signal's) ends the event loop whatever GTK dialog is
// open: the save dialog, GTK's own "replace it?" question over it, which runs a loop of its own,
// the open dialog, a question and an unowned message. The exit hook runs first, and no dialog is
// left on the screen.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <signal.h>
#include <unistd.h>

#include "framework/message_box.h"
#include "window/framework_fixture.h"

namespace qorv::test {
namespace {

namespace fs = std::filesystem;
namespace fw = framework;
using namespace std::chrono_literals;

// The visible windows of this process.
int visible_windows() {
  const std::string command = "xdotool search --onlyvisible --pid " + std::to_string(::getpid()) + " 2>/dev/null | wc -l";
  int count = -1;
  if (FILE* out = ::popen(command.c_str(), "r")) {
    if (std::fscanf(out, "%d", &count) != 1) count = -1;
    ::pclose(out);
  }
  return count;
}

// True once a visible window has exactly this title.
bool shown(const std::string& title) {
  const std::string command = "timeout 5 xdotool search --sync --onlyvisible --name '^" + title + "$' >/dev/null 2>&1";
  return wait_until([&] { return std::system(command.c_str()) == 0; }, 20s);
}

// Presses Return in the window titled `title`.
bool press_return_in(const std::string& title) {
  const std::string command = "timeout 5 xdotool search --sync --onlyvisible --name '^" + title +
                              "$' windowfocus --sync key --delay 50 Return >/dev/null 2>&1";
  return wait_until([&] { return std::system(command.c_str()) == 0; }, 20s);
}

// Ends this test process when a run has not returned in time: a run that never ends would
// otherwise hang the test instead of failing it.
class RunGuard {
 public:
  explicit RunGuard(std::string what) : thread_([this, what = std::move(what)] {
      std::unique_lock lock(mutex_);
      if (!cv_.wait_for(lock, 20s, [&] { return done_; })) {
        std::fprintf(stderr, "the run did not end with %s open\n", what.c_str());
        std::fflush(nullptr);
        std::_Exit(1);
      }
    }) {}
  ~RunGuard() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

TEST_F(FrameworkTest, ExitAndStopSignalsEndTheRunWhateverDialogIsOpen) {
  const fs::path downloads = dir_ / "downloads";
  fs::create_directories(downloads);
  write_file(downloads / "plate.3mf", "kept");
  struct Case {
    const char* dialog;
    // Opens the dialog over `window` and waits until it is on the screen; false when it is not.
    std::function<bool(fw::App&, fw::Window&)> open;
  };
  const Case cases[] = {
      {"the save dialog",
       [&](fw::App& app, fw::Window& window) {
         app.pick_save_path({"Save test", "part.3mf", downloads, {{"3MF", {"3mf"}}}, true, window}, [](auto) {});
         return shown("Save test");
       }},
      {"GTK's replace question over the save dialog",
       [&](fw::App& app, fw::Window& window) {
         app.pick_save_path({"Save test", "plate.3mf", downloads, {{"3MF", {"3mf"}}}, true, window}, [](auto) {});
         if (!shown("Save test")) return false;
         const int before = visible_windows();
         return press_return_in("Save test") && wait_until([&] { return visible_windows() == before + 1; }, 10s);
       }},
      {"the open dialog",
       [&](fw::App& app, fw::Window& window) {
         app.pick_open_path({"Open test", downloads, {}, window}, [](auto) {});
         return shown("Open test");
       }},
      {"a question",
       [&](fw::App& app, fw::Window& window) {
         app.show_message({"Question test", "Replace it?", fw::MessageKind::warning, {"Replace", "Cancel"}, window});
         return shown("Question test");
       }},
      {"an unowned message",
       [&](fw::App& app, fw::Window&) {
         app.show_message({"Message test", "Something failed.", fw::MessageKind::error, {}, std::nullopt});
         return shown("Message test");
       }},
  };
  for (const Case& c : cases) {
    for (const bool by_signal : {false, true}) {
      SCOPED_TRACE(std::string(c.dialog) + (by_signal ? ", SIGTERM" : ", the application's exit"));
      fw::Builder each;
      each.config({"Framework test", "0.1.0", unique_identifier(), "", {}});
      std::atomic<int> stop_signals{0};
      each.on_stop_signal([&](fw::App& app, std::string_view) {
        ++stop_signals;
        app.exit(0);
      });
      std::atomic<bool> exit_hook_ran{false};
      int code = -1;
      {
        RunGuard guard(c.dialog);
        code = run_app_with(
            each,
            [&](fw::App& app) {
              auto window = app.create_window({});
              ASSERT_TRUE(window.has_value());
              ASSERT_TRUE(c.open(app, *window)) << "the dialog did not come";
              if (!by_signal) return;  // the harness then ends the run with app.exit(0)
              ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
              EXPECT_TRUE(wait_until([&] { return exit_hook_ran.load(); }, 10s));
            },
            60s, [&](fw::App&, const fw::RunExit&) { exit_hook_ran = true; });
      }
      EXPECT_EQ(code, 0);
      EXPECT_TRUE(exit_hook_ran);
      EXPECT_EQ(stop_signals.load(), by_signal ? 1 : 0);
      // Every dialog went with the run.
      EXPECT_TRUE(wait_until([] { return visible_windows() == 0; }, 5s)) << visible_windows() << " windows left";
      EXPECT_EQ(read_file(downloads / "plate.3mf"), "kept");
    }
  }
}

// After the run the program may still show a message (an update that could not be applied) in a
// loop of its own: a stop signal then answers it, so the program goes on to its end.
TEST_F(FrameworkTest, AStopSignalAnswersAMessageShownAfterTheRun) {
  fw::Builder builder;
  builder.config({"Framework test", "0.1.0", unique_identifier(), "", {}});
  builder.on_stop_signal([](fw::App& app, std::string_view) { app.exit(0); });
  builder.setup([](fw::App& app) -> std::expected<void, std::string> {
    app.exit(0);
    return {};
  });
  auto app = builder.build();
  ASSERT_TRUE(app.has_value()) << app.error();
  ASSERT_EQ(app->run({}), 0);

  std::atomic<bool> signalled{false};
  std::thread stopper([&] {
    if (shown("After the run test")) signalled = ::kill(::getpid(), SIGTERM) == 0;
  });
  {
    RunGuard guard("a message after the run");
    fw::show_system_message_box("After the run test", "Could not apply the update.");
  }
  stopper.join();
  EXPECT_TRUE(signalled) << "the message never came";
  EXPECT_TRUE(wait_until([] { return visible_windows() == 0; }, 5s)) << visible_windows() << " windows left";
}

}  // namespace
}  // namespace qorv::test
