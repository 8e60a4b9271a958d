// The real program's window from start to workspace: the start page while the server starts,
// then the server's page, the start-up marks, and a link to another origin opened outside.
#include <gtest/gtest.h>

#include <algorithm>

#include "e2e/program_run.h"
#include "support/screenshot.h"
#include "support/temp_dir.h"
#include "support/url_handlers.h"
#include "support/window_places.h"

namespace qorv::test {
namespace {

using namespace std::chrono_literals;

std::size_t count_of(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

std::filesystem::path screenshot_path(const std::string& name) {
  return std::filesystem::path(QORV_BINARY_DIR) / "test-screenshots" / name;
}

// A screenshot read in the page's units from the window's corner, where the size rule puts the
// window on this screen.
struct WindowShot {
  Screenshot shot;
  MainWindowPlace place;
  int width() const { return static_cast<int>(place.frame.width / place.scale); }
  int height() const { return static_cast<int>(place.frame.height / place.scale); }
  Rgb at(int x, int y) const {
    return shot.at(static_cast<int>(place.frame.x) + x * place.scale, static_cast<int>(place.frame.y) + y * place.scale);
  }
  std::size_t distinct_colours(int x, int y, int w, int h) const {
    return shot.distinct_colours(static_cast<int>(place.frame.x) + x * place.scale,
                                 static_cast<int>(place.frame.y) + y * place.scale, w * place.scale, h * place.scale);
  }
};

// Takes screenshots until `ready` holds for one; the last one.
std::optional<WindowShot> screen_when(const std::string& name, const std::function<bool(const WindowShot&)>& ready) {
  const auto place = expected_main_window_place();
  if (!place) return std::nullopt;
  std::optional<WindowShot> shot;
  wait_until([&] {
    auto taken = take_screenshot(screenshot_path(name));
    if (!taken || taken->width < place->frame.x + place->frame.width || taken->height < place->frame.y + place->frame.height)
      return false;
    shot = WindowShot{std::move(*taken), *place};
    return ready(*shot);
  }, 15000);
  return shot;
}

TEST(WindowStartup, StartPageWhileTheServerStartsThenTheWorkspace) {
  TempDir dir;
  write_file(dir / "data" / "settings.json",
             R"({"format":"quorvane-settings","formatVersion":1,"settings":{"theme":"dark"}})");
  install_url_handlers(dir / "xdg-data", dir / "xdg-config", {"https"}, dir / "opened.txt");
  ProgramRun run(dir, {.args = {}, .environment = {{"DEMO_SERVER_ANNOUNCE_DELAY_MS", "3000"}}, .dialog_answers = {}});

  // The start page, dark after the settings, painted and shown while the server is not ready.
  ASSERT_TRUE(run.wait_for_log("startup placeholder painted", 20s)) << run.log();
  const Rgb start_panel = oklch_to_srgb(0.18, 0.006, 255);
  const Rgb start_background = oklch_to_srgb(0.15, 0.006, 255);
  // Shown where the size rule puts it on this screen: maximised on a small one (the window
  // manager maximises it just after it appears), otherwise 1440 x 900 in the middle.
  auto shot = screen_when("program_start_page.png", [&](const WindowShot& s) {
    return close_to(s.at(10, 10), start_panel) && close_to(s.at(s.width() - 10, s.height() - 10), start_background);
  });
  ASSERT_TRUE(shot) << "no work area for the screen";
  EXPECT_TRUE(close_to(shot->at(10, 10), start_panel)) << describe(shot->at(10, 10));
  EXPECT_TRUE(close_to(shot->at(shot->width() / 2, shot->height() / 2), start_background))
      << describe(shot->at(shot->width() / 2, shot->height() / 2));
  EXPECT_GT(shot->distinct_colours(shot->width() - 100, 8, 96, 24), 1u) << "the window buttons are drawn";
  EXPECT_EQ(count_of(run.log(), "startup page painted"), 0u);

  // Then the workspace: its own dark panel and background, and a drawn model view.
  ASSERT_TRUE(run.wait_for_log("startup page painted", 30s)) << run.log();
  // The model view: the window's middle, right of the side panel.
  const auto model_view = [](const WindowShot& s) {
    return s.distinct_colours(260, 80, std::min(900, s.width() - 280), std::min(500, s.height() - 120));
  };
  shot = screen_when("program_workspace.png", [&](const WindowShot& s) {
    return close_to(s.at(10, 10), Rgb{0x1f, 0x23, 0x2d}) && model_view(s) > 3;
  });
  ASSERT_TRUE(shot) << "no work area for the screen";
  EXPECT_TRUE(close_to(shot->at(10, 10), Rgb{0x1f, 0x23, 0x2d})) << describe(shot->at(10, 10));
  EXPECT_TRUE(close_to(shot->at(5, shot->height() - 5), Rgb{0x15, 0x18, 0x1f}))
      << describe(shot->at(5, shot->height() - 5));
  EXPECT_GT(model_view(*shot), 3u) << "the model view is drawn";

  const std::string log = run.log();
  EXPECT_EQ(count_of(log, "startup summary"), 1u) << log;
  const auto built = log.find("startup window built");
  const auto placeholder = log.find("startup placeholder painted");
  const auto page = log.find("startup page painted");
  ASSERT_NE(built, std::string::npos);
  EXPECT_LT(built, placeholder);
  EXPECT_LT(placeholder, page);

  // The workspace's help link (the first stop of the Tab key) goes to another origin: it opens
  // in the default browser and the workspace stays.
  const std::string keys = "id=$(xdotool search --onlyvisible --pid " + std::to_string(run.pid()) +
                           " | head -n 1) && xdotool windowactivate --sync \"$id\" && xdotool key --clearmodifiers Tab Return";
  ASSERT_EQ(std::system(keys.c_str()), 0);
  EXPECT_TRUE(wait_until([&] {
    for (const auto& url : recorded_urls(dir / "opened.txt")) {
      if (url == "https://help.quorvane.example/workspace") return true;
    }
    return false;
  }, 10000)) << read_file(dir / "opened.txt");
  shot = screen_when("program_workspace_after_link.png", [](const WindowShot&) { return true; });
  ASSERT_TRUE(shot);
  EXPECT_TRUE(close_to(shot->at(10, 10), Rgb{0x1f, 0x23, 0x2d})) << "the workspace stays in the window";
  EXPECT_EQ(count_of(run.log(), "startup summary"), 1u);

  EXPECT_TRUE(close_window_of(run.pid()));
  const auto status = run.wait_exit(15s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success()) << status->text();
}

}  // namespace
}  // namespace qorv::test
