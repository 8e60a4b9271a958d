// Files dragged in from another application: reported to the handler, never loaded by the page.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "window/framework_fixture.h"

namespace qorv::test {
namespace {

namespace fw = framework;

// Events are added by the window event handler while the body polls for them, so every access
// holds the mutex. all() hands out copies that can be read without the lock; it takes the mutex
// itself, so calling it with the lock held would deadlock.
struct Recorded {
  std::mutex mutex;
  std::vector<fw::WindowEvent> events;
  template <class T>
  std::vector<T> all() {
    std::lock_guard lock(mutex);
    std::vector<T> out;
    for (auto& event : events)
      if (auto* e = std::get_if<T>(&event)) out.push_back(*e);
    return out;
  }
};

// True only for exit status 0, so a search cut off by timeout counts as a failure.
bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

TEST_F(FrameworkTest, DroppedFilesAreReportedWithPositionsAndThePageStays) {
  page("/", "<!doctype html><title>target</title><body style='margin:0'>drop here</body>");
  // The space in the name shows that the path arrives whole and unescaped.
  write_file(dir_ / "one part.stl", "solid x");
  // Shared because the handler stored in the builder keeps its own reference and can outlive this
  // test's local.
  auto recorded = std::make_shared<Recorded>();
  builder.on_window_event([recorded](fw::Window& window, const fw::WindowEvent& event) {
    EXPECT_EQ(window.label(), "main");
    std::lock_guard lock(recorded->mutex);
    recorded->events.push_back(event);
  });
  const std::string source = std::string(QORV_TEST_PROGRAM_DIR) + "/framework_drag_source";
  const pid_t source_pid = ::fork();
  // The child only becomes the drag source. Should that fail, _exit ends it there, so it never
  // goes on to run the tests a second time.
  if (source_pid == 0) {
    const std::string file = (dir_ / "one part.stl").string();
    ::execl(source.c_str(), source.c_str(), file.c_str(), nullptr);
    ::_exit(127);
  }
  ASSERT_GT(source_pid, 0);
  // A failed ASSERT in this body leaves only the lambda, so the drag source is still ended and
  // reaped below.
  const int code = run_app_with(builder, [&](fw::App& app) {
    fw::WindowOptions options;
    options.url = "qorv://localhost/";
    options.width = 600;
    options.height = 400;
    options.title = "Drop target";
    // Without a frame the window's corner is also the page's corner, which the expected drop
    // position relies on.
    options.decorations = false;
    auto window = app.create_window(options);
    ASSERT_TRUE(window.has_value());
    ASSERT_EQ(wait_for_page(*window, "document.title === 'target'"), true);
    ASSERT_TRUE(run("timeout 15 xdotool search --sync --name '^Drag source$' >/dev/null"));
    // The target goes to 340..940 x 200..600, clear of the source at the top-left corner.
    ASSERT_TRUE(run("timeout 15 xdotool search --sync --name '^Drop target$' windowmove --sync 340 200 >/dev/null"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Out and back: an enter, moves, a leave; then in again and drop.
    ASSERT_TRUE(run("xdotool mousemove 100 100 mousedown 1 sleep 0.2 mousemove 120 120 sleep 0.2 "
                    "mousemove 400 300 sleep 0.3 mousemove 420 310 sleep 0.3 mousemove 150 150 sleep 0.3 "
                    "mousemove 640 400 sleep 0.3 mousemove 650 410 sleep 0.3 mouseup 1"));
    ASSERT_TRUE(wait_until([&] { return !recorded->all<fw::DragDrop>().empty(); }, std::chrono::seconds(10)));
    // Had the page loaded the dropped file, its address would have changed.
    EXPECT_EQ(window->url().value_or(""), "qorv://localhost/");
  });
  ::kill(source_pid, SIGTERM);
  ::waitpid(source_pid, nullptr, 0);
  EXPECT_EQ(code, 0);
  // The path enters at (400, 300), leaves for (150, 150), left of the window's edge at 340, and
  // enters again at (640, 400). The drop that ends the second visit must not count as another
  // leave.
  EXPECT_EQ(recorded->all<fw::DragEnter>().size(), 2u);
  EXPECT_GE(recorded->all<fw::DragOver>().size(), 2u);
  EXPECT_EQ(recorded->all<fw::DragLeave>().size(), 1u);
  auto drops = recorded->all<fw::DragDrop>();
  ASSERT_EQ(drops.size(), 1u);
  EXPECT_EQ(drops[0].paths, (std::vector<std::filesystem::path>{dir_ / "one part.stl"}));
  // The cursor was at (650, 410) on the screen, the window's corner at (340, 200).
  EXPECT_NEAR(drops[0].x, 310, 3);
  EXPECT_NEAR(drops[0].y, 210, 3);
  {
    std::lock_guard lock(recorded->mutex);
    // front() and back() need at least one event. The lock is taken here only after the last call
    // of all().
    ASSERT_FALSE(recorded->events.empty());
    EXPECT_TRUE(std::holds_alternative<fw::DragEnter>(recorded->events.front()));
    EXPECT_TRUE(std::holds_alternative<fw::DragDrop>(recorded->events.back()));
  }
}

}  // namespace
}  // namespace qorv::test
