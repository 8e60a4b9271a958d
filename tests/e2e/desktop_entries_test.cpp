// The installed program started the ways a desktop starts it: through its link on PATH, its menu
// entry and a double-click on a project file, while one window already runs. The window's class
// is the one the menu entry names.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "e2e/program_run.h"
#include "platform/process.h"
#include "support/installed_build.h"
#include "support/temp_dir.h"

namespace qorv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string describe(const ToolResult& result) {
  return "exit code " + std::to_string(result.exit_code) + "\nstdout: " + result.out + "\nstderr: " + result.err;
}

class InstalledDesktop : public testing::Test {
 protected:
  void SetUp() override {
    if (installable_build().empty()) GTEST_SKIP() << "the installable build is made only in builds without sanitizers";
    const ToolResult installed = install_build(prefix_);
    ASSERT_EQ(installed.exit_code, 0) << describe(installed);
    for (const char* folder : {"home", "xdg-data", "xdg-cache", "xdg-config", "work"}) fs::create_directories(dir_ / folder);
    env_ = desktop_session_env(prefix_);
    env_.insert(env_.end(), {{"HOME", (dir_ / "home").string()},
                             {"XDG_DATA_HOME", (dir_ / "xdg-data").string()},
                             {"XDG_CACHE_HOME", (dir_ / "xdg-cache").string()},
                             {"XDG_CONFIG_HOME", (dir_ / "xdg-config").string()},
                             {"XDG_CURRENT_DESKTOP", ""},
                             {"QORV_HOME", ""},
                             {"DEMO_SERVER_PAGE_EVENTS", page_events_file().string()}});

    // The first window, started from PATH as a user would; only its server's port is chosen, so
    // that the default port stays free.
    platform::SpawnOptions spawn;
    spawn.program = prefix_ / "bin" / "quorvane";
    spawn.args = {"--port", "0"};
    spawn.working_folder = dir_ / "work";
    platform::Environment environment = platform::current_environment();
    std::erase_if(environment, [](const auto& pair) { return pair.first == "QORV_RECOVERY_INSTALL"; });
    spawn.environment = platform::environment_with(std::move(environment), env_);
    spawn.stdin_handle = platform::Stdio::null_device();
    auto started = platform::spawn(spawn);
    ASSERT_TRUE(started) << started.error().text();
    window_ = std::move(*started);
    ASSERT_TRUE(eventually(60s, [&] { return !page_events("notices ready").empty(); })) << log();
  }

  void TearDown() override {
    if (window_.pid() > 0) {
      close_window_of(window_.pid());
      if (!window_.wait_for(30s).value_or(std::nullopt)) {
        (void)window_.kill();
        (void)window_.wait();
      }
    }
  }

  fs::path data_folder() const { return dir_ / "xdg-data" / "Quorvane" / "data"; }
  fs::path page_events_file() const { return dir_ / "page-events.txt"; }
  std::vector<std::string> page_events(std::string_view prefix) const { return read_page_events(page_events_file(), prefix); }
  std::string log() const {
    std::ifstream in(data_folder() / "logs" / "desktop.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // What `tool` does in this desktop session, started from the session's working folder.
  ToolResult in_session(const std::string& tool, const std::vector<std::string>& args) {
    return run_tool(tool, args, env_);
  }

  TempDir dir_;
  fs::path prefix_ = dir_ / "prefix";
  std::vector<std::pair<std::string, std::string>> env_;
  platform::Process window_;
};

TEST_F(InstalledDesktop, MenuLaunchBringsTheWindowForwardWithTheOrdinaryNotice) {
  // The installed program keeps its data in the local data folder, never beside itself.
  EXPECT_FALSE(fs::exists(prefix_ / "lib" / "quorvane" / "data"));
  EXPECT_FALSE(fs::exists(prefix_ / "bin" / "data"));

  const fs::path entry = prefix_ / "share" / "applications" / "org.quorvane.Quorvane.desktop";
  const ToolResult launched = in_session("gio", {"launch", entry.string()});
  ASSERT_EQ(launched.exit_code, 0) << describe(launched);
  ASSERT_TRUE(eventually(20s, [&] { return !page_events("notice ").empty(); })) << log();
  const std::string text = log();
  EXPECT_NE(text.find("another launch handed over"), std::string::npos) << text;
  const auto notice = nlohmann::json::parse(page_events("notice ").at(0), nullptr, false);
  ASSERT_TRUE(notice.is_object()) << page_events("notice ").at(0);
  EXPECT_EQ(notice.value("title", ""), "Quorvane is already open");
  EXPECT_EQ(notice.value("body", ""), "This window runs " + installed_program(prefix_).string() +
                                          " with its data in " + data_folder().string() + ".");
  // The page shows it: a warning would have been a native dialog instead.
  EXPECT_FALSE(notice.value("warning", false));
  // The window comes forward, and no dialog beside it (the window may wait for its first paint).
  EXPECT_TRUE(eventually(10s, [&] { return visible_windows_of(window_.pid()).size() == 1; }));
}

TEST_F(InstalledDesktop, DoubleClickedProjectFileGoesToTheRunningWindow) {
  const fs::path project = dir_ / "parts" / "Bracket.QORV";
  write_file(project, "a Quorvane project\n");
  // `gio open` starts what the desktop starts for the file: the default application of its type.
  const ToolResult opened = in_session("gio", {"open", project.string()});
  ASSERT_EQ(opened.exit_code, 0) << describe(opened);
  EXPECT_TRUE(eventually(20s, [&] { return !page_events("project-file announced").empty(); })) << log();
  EXPECT_TRUE(page_events("notice ").empty()) << log();
}

TEST_F(InstalledDesktop, WindowClassIsTheOneTheMenuEntryNames) {
  const std::string wm_class = "org.quorvane.Quorvane";
  EXPECT_NE(read_file(prefix_ / "share" / "applications" / "org.quorvane.Quorvane.desktop")
                .find("\nStartupWMClass=" + wm_class + "\n"),
            std::string::npos);
  std::string found;
  eventually(15s, [&] {
    found = in_session("xdotool", {"search", "--onlyvisible", "--pid", std::to_string(window_.pid())}).out;
    return !found.empty();
  });
  ASSERT_FALSE(found.empty()) << "no visible window";
  for (const char* kind : {"--class", "--classname"}) {
    const ToolResult by_class = in_session("xdotool", {"search", kind, "^org\\.quorvane\\.Quorvane$"});
    EXPECT_NE(by_class.out.find(found.substr(0, found.find('\n'))), std::string::npos) << kind << ": " << by_class.out;
  }
}

}  // namespace
}  // namespace qorv::test
