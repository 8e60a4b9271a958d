// Files from the user's disk reaching the workspace page in the real window: a real drag from
// another program onto the window, a project handed over by a later launch, and a project named
// on the program's own command line. The page reports what it received and read through the
// server, which keeps the reports in a file of the test's.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "e2e/program_run.h"
#include "listening_socket.h"
#include "support/temp_dir.h"
#include "support/window_stack.h"

namespace qorv::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The JSON of the last page report that starts with `prefix`, once there are more than `seen` of
// them; null after the limit.
json page_report(const ProgramRun& run, std::string_view prefix, std::size_t seen = 0,
                 std::chrono::milliseconds limit = 20s) {
  if (!run.wait_for_page_event(prefix, limit, seen + 1)) return json();
  const json found = json::parse(run.page_events(prefix).back(), nullptr, false);
  return found.is_discarded() ? json() : found;
}

// FNV-1a, as the page computes it.
std::uint32_t checksum(std::string_view bytes) {
  std::uint32_t hash = 0x811c9dc5u;
  for (unsigned char byte : bytes) hash = (hash ^ byte) * 0x01000193u;
  return hash;
}

std::string content_of_size(std::size_t size, char seed) {
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i) content[i] = char(seed + i * 7 + i / 251);
  return content;
}

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// The test's drag source: a small window at the screen's top-left corner that offers `files`
// to a drag started on it, as a file manager does.
class DragSource {
 public:
  explicit DragSource(const std::vector<std::filesystem::path>& files) {
    const std::string program = std::string(QORV_TEST_PROGRAM_DIR) + "/framework_drag_source";
    std::vector<std::string> args{program};
    for (const auto& file : files) args.push_back(file.string());
    pid_ = ::fork();
    if (pid_ == 0) {
      std::vector<char*> argv;
      for (auto& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~DragSource() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool shown() const {
    return run("timeout 15 xdotool search --sync --onlyvisible --name '^Drag source$' windowraise >/dev/null");
  }

 private:
  pid_t pid_ = -1;
};

// Drags the source's files onto the screen point (x, y) with the mouse and drops them there.
bool drag_to(const std::vector<std::filesystem::path>& files, int x, int y) {
  DragSource source(files);
  if (!source.shown()) return false;
  std::this_thread::sleep_for(300ms);
  return run("xdotool mousemove 100 100 mousedown 1 sleep 0.2 mousemove 120 120 sleep 0.2 mousemove " +
             std::to_string(x - 10) + " " + std::to_string(y - 10) + " sleep 0.3 mousemove " + std::to_string(x) +
             " " + std::to_string(y) + " sleep 0.3 mouseup 1 sleep 0.5");
}

struct Point {
  int x = 0, y = 0;
};

// The middle of a drop zone the page reported ([x, y, width, height] in window pixels), on the
// screen.
Point middle_of(const json& zone, const Point& window) {
  return {window.x + zone[0].get<int>() + zone[2].get<int>() / 2, window.y + zone[1].get<int>() + zone[3].get<int>() / 2};
}

// Where the program's window is, once it shows (with the page's first paint).
std::optional<Point> window_origin(int pid) {
  std::vector<std::string> windows;
  if (!eventually(15s, [&] { return !(windows = visible_windows_of(pid)).empty(); })) return std::nullopt;
  const std::optional<WindowGeometry> geometry = window_geometry(std::stoul(windows.front()));
  if (!geometry) return std::nullopt;
  return Point{static_cast<int>(geometry->x), static_cast<int>(geometry->y)};
}

TEST(Drops, FilesDraggedOntoTheWindowAreOfferedToThePageWhichReadsThemAndStays) {
  TempDir dir;
  const std::string part = content_of_size(5000, 'a');
  write_file(dir / "parts" / "part one.stl", part);
  write_file(dir / "parts" / "two.stl", "solid two");
  const std::string sketch = content_of_size(300 * 1024, 's');
  write_file(dir / "parts" / "sketch.SVG", sketch);

  ProgramRun program(dir, {});
  ASSERT_TRUE(program.wait_for_page_event("notices ready", 30s)) << program.log();
  const json zones = page_report(program, "drop zones ");
  ASSERT_TRUE(zones.is_object()) << program.log();
  const std::optional<Point> shown = window_origin(program.pid());
  ASSERT_TRUE(shown) << "the window did not show";
  const Point window = *shown;
  const Point file_zone = middle_of(zones["file"], window);
  const Point catalog_zone = middle_of(zones["catalog"], window);

  // Two files at once: refused with the cursor's place in the window.
  ASSERT_TRUE(drag_to({dir / "parts" / "part one.stl", dir / "parts" / "two.stl"}, file_zone.x, file_zone.y));
  json refused = page_report(program, "file drop ");
  ASSERT_TRUE(refused.is_object()) << program.log();
  EXPECT_EQ(refused["error"], "Drop one file at a time.");
  EXPECT_NEAR(refused["x"].get<double>(), file_zone.x - window.x, 3);
  EXPECT_NEAR(refused["y"].get<double>(), file_zone.y - window.y, 3);

  // One part on the part zone: offered, read whole, and the page is still the workspace.
  ASSERT_TRUE(drag_to({dir / "parts" / "part one.stl"}, file_zone.x, file_zone.y));
  const json read = page_report(program, "dropped file read ");
  ASSERT_TRUE(read.is_object()) << program.log();
  EXPECT_EQ(read["name"], "part one.stl");
  EXPECT_EQ(read["catalog"], false);
  EXPECT_EQ(read["bytes"], part.size());
  EXPECT_EQ(read["checksum"], checksum(part));
  EXPECT_TRUE(read["page"].get<std::string>().starts_with("http://127.0.0.1:")) << read;
  const json offer = page_report(program, "file drop ", 1);
  EXPECT_EQ(offer["name"], "part one.stl");
  EXPECT_TRUE(offer["id"].is_number_unsigned()) << offer;

  // A 300 KiB sketch is too large for a sketch on the part zone, and taken by the catalog.
  ASSERT_TRUE(drag_to({dir / "parts" / "sketch.SVG"}, file_zone.x, file_zone.y));
  const json too_large = page_report(program, "dropped file not read ");
  EXPECT_EQ(too_large["error"], "Choose a file up to 256 KiB.") << program.log();
  EXPECT_EQ(too_large["catalog"], false);
  ASSERT_TRUE(drag_to({dir / "parts" / "sketch.SVG"}, catalog_zone.x, catalog_zone.y));
  const json on_catalog = page_report(program, "dropped file read ", 1);
  EXPECT_EQ(on_catalog["name"], "sketch.SVG") << program.log();
  EXPECT_EQ(on_catalog["catalog"], true);
  EXPECT_EQ(on_catalog["bytes"], sketch.size());
  EXPECT_EQ(on_catalog["checksum"], checksum(sketch));
  EXPECT_EQ(on_catalog["page"], read["page"]);

  // Four drops, one page: the web view never left the workspace for a dropped file.
  EXPECT_EQ(program.page_events("file drop ").size(), 4u);
  EXPECT_EQ(program.close_window_and_wait(), "exit code: 0");
}

TEST(Drops, AProjectHandedOverByALaterLaunchIsReadByThePage) {
  TempDir dir;
  const std::string project = content_of_size(200 * 1024, 'p');
  write_file(dir / "parts" / "bracket.qorv", project);
  ProgramRun program(dir, {});
  ASSERT_TRUE(program.wait_for_page_event("notices ready", 30s)) << program.log();

  const auto status =
      launch_again(dir, {"--import-qorv", (dir / "parts" / "bracket.qorv").string(), "--data", program.data_folder().string()});
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success()) << status->text();
  const json read = page_report(program, "project file read ");
  ASSERT_TRUE(read.is_object()) << program.log();
  EXPECT_EQ(read["name"], "bracket.qorv");
  EXPECT_EQ(read["bytes"], project.size());
  EXPECT_EQ(read["checksum"], checksum(project));
  EXPECT_EQ(program.close_window_and_wait(), "exit code: 0");
}

// Holds 127.0.0.1:4820, the server's default port, so that a program started without "--port"
// gives its server another one.
class DefaultPortHeld {
 public:
  // Taken already by something else: busy all the same.
  DefaultPortHeld() : fd_(listening::listen_tcp("127.0.0.1", 4820, 4).value_or(-1)) {}
  ~DefaultPortHeld() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_ = -1;
};

TEST(Drops, AProjectOnTheProgramsOwnCommandLineIsReadOnceThePageIsThere) {
  TempDir dir;
  const std::string project = content_of_size(64 * 1024, 'q');
  write_file(dir / "parts" / "Start.QORV", project);
  DefaultPortHeld port;
  ProgramRun program(dir, {.args = {"--import-qorv", (dir / "parts" / "Start.QORV").string(), "--data",
                                    (dir / "data").string()},
                           .whole_command_line = true});
  const json read = page_report(program, "project file read ", 0, 40s);
  ASSERT_TRUE(read.is_object()) << program.log();
  EXPECT_EQ(read["name"], "Start.QORV");
  EXPECT_EQ(read["bytes"], project.size());
  EXPECT_EQ(read["checksum"], checksum(project));
  EXPECT_EQ(program.page_events("project file {").size(), 1u);
  EXPECT_EQ(program.close_window_and_wait(), "exit code: 0");
}

}  // namespace
}  // namespace qorv::test
