// Saving from the workspace page in the real window: exports, a component and a page download
// through the save dialog (the scripted layer, and once the real GTK dialog driven by keys).
#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "e2e/program_run.h"

namespace qorv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto start_limit = 90s;

// The JSON of the first report of the page that starts with `prefix` ("export saved {...}").
nlohmann::json page_report(const ProgramRun& run, const std::string& prefix) {
  const auto reports = run.page_events(prefix + " ");
  if (reports.empty()) return nlohmann::json("missing");
  return nlohmann::json::parse(reports.front(), nullptr, false);
}

// The desktop's Downloads folder for a run in `dir` (GLib reads it from user-dirs.dirs).
fs::path configure_downloads(const TempDir& dir) {
  write_file(dir / "xdg-config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
  fs::create_directories(dir / "home" / "Downloads");
  return dir / "home" / "Downloads";
}

TEST(Saving, ExportsAComponentAndADownloadGoWhereTheDialogChose) {
  TempDir dir;
  const fs::path downloads = configure_downloads(dir);
  const fs::path out = dir / "out";
  fs::create_directories(out);
  ProgramRun run(dir, {.environment = {{"DEMO_SERVER_PAGE_ACTIONS", "Save STL|Save 3MF|Save component|Download STL"}},
                       .dialog_paths = {(out / "plate").string(), "", (out / "bracket.json").string(),
                                        (out / "download.stl").string()}});
  ASSERT_TRUE(run.wait_for_log("startup navigated", start_limit)) << run.log();
  ASSERT_TRUE(eventually(30s, [&] { return fs::exists(out / "download.stl") && run.file_dialogs().size() == 4; }))
      << run.log();

  // The export: the name completed with the suggestion's extension, told to the page before
  // the server wrote the file, and the result naming the chosen path.
  ASSERT_TRUE(run.wait_for_page_event("component saved", 10s)) << run.log();
  EXPECT_EQ(page_report(run, "export chosen"), "plate.stl");
  const nlohmann::json saved = page_report(run, "export saved");
  EXPECT_EQ(saved, nlohmann::json({{"bytes", fs::file_size(out / "plate.stl")}, {"folder", out.string()}, {"name", "plate.stl"}}))
      << run.log();
  EXPECT_GT(fs::file_size(out / "plate.stl"), 84u);
  // Cancelled: null, and nothing written.
  EXPECT_EQ(std::ranges::count(run.page_events("export saved "), "null"), 1) << run.log();
  EXPECT_EQ(page_report(run, "component saved"), (out / "bracket.json").string());
  const auto component = nlohmann::json::parse(read_file(out / "bracket.json"), nullptr, false);
  EXPECT_EQ(component.value("kind", ""), "quorvane-component");
  // The download is the same model as the export, saved by the program itself.
  EXPECT_TRUE(eventually(10s, [&] { return read_file(out / "download.stl") == read_file(out / "plate.stl"); }));
  EXPECT_EQ(names_in(out), (std::vector<std::string>{"bracket.json", "download.stl", "plate.stl"}));

  const auto asked = run.file_dialogs();
  ASSERT_EQ(asked.size(), 4u);
  const std::pair<const char*, const char*> expected[] = {
      {"bracket.stl", "STL"}, {"bracket.3mf", "3MF"}, {"bracket.json", "JSON"}, {"bracket.stl", "STL"}};
  for (std::size_t i = 0; i < asked.size(); ++i) {
    EXPECT_EQ(asked[i]["dialog"], "save");
    EXPECT_EQ(asked[i]["title"], "");
    EXPECT_EQ(asked[i]["suggested_name"], expected[i].first) << i;
    EXPECT_EQ(asked[i]["filters"], nlohmann::json::parse(fmt::format(R"([{{"extensions":["{}"],"name":"{}"}}])",
                                                                     std::string(expected[i].first).substr(8),
                                                                     expected[i].second)))
        << i;
    EXPECT_EQ(asked[i]["start_folder"], downloads.string()) << i;
    EXPECT_EQ(asked[i]["parent"], true) << i;
  }
  EXPECT_TRUE(run.dialogs().empty());
  EXPECT_EQ(run.close_window_and_wait(), "exit code: 0");
}

TEST(Saving, FailuresReachThePageOrAnErrorDialogInTheUsersWords) {
  TempDir dir;
  configure_downloads(dir);
  const fs::path gone = dir / "gone";
  ProgramRun run(dir, {.environment = {{"DEMO_SERVER_PAGE_ACTIONS", "Save STL|Save component|Download 3MF"},
                                       {"DEMO_SERVER_EXPORT_STATUS", "507"},
                                       {"DEMO_SERVER_EXPORT_ANSWER", R"({"error":{"code":"disk_full","message":"The disk is full.","free":0}})"}},
                       .dialog_paths = {(dir / "plate.stl").string(), (gone / "bracket.json").string(),
                                        (gone / "bracket.3mf").string()}});
  ASSERT_TRUE(run.wait_for_log("startup navigated", start_limit)) << run.log();
  ASSERT_TRUE(run.wait_for_dialogs(1, 30s)) << run.log();
  // The server's error object reaches the page whole.
  EXPECT_EQ(page_report(run, "export not saved"),
            nlohmann::json::parse(R"({"code":"disk_full","free":0,"message":"The disk is full."})"));
  EXPECT_EQ(page_report(run, "component not saved"),
            "Could not save " + (gone / "bracket.json").string() + ". Choose an existing folder.");
  const auto asked = run.dialogs();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["message"], "Could not save " + (gone / "bracket.3mf").string() + ". Choose an existing folder.");
  EXPECT_EQ(asked[0]["kind"], "error");
  EXPECT_EQ(asked[0]["title"], "Quorvane");
  EXPECT_EQ(asked[0]["parent"], true);
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_EQ(run.close_window_and_wait(), "exit code: 0");
}

// The name of an X window, empty when it has none or is gone.
std::string window_name(const std::string& window) {
  std::string name;
  if (FILE* out = ::popen(("xdotool getwindowname " + window + " 2>/dev/null").c_str(), "r")) {
    char line[256];
    if (std::fgets(line, sizeof line, out)) name = line;
    ::pclose(out);
  }
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
  return name;
}

// The system's own save dialog, answered with keys: a name typed without its extension.
TEST(Saving, AnExportSavedThroughTheRealSaveDialog) {
  TempDir dir;
  const fs::path out = dir / "out";
  fs::create_directories(out);
  ProgramRun run(dir, {.environment = {{"DEMO_SERVER_PAGE_ACTIONS", "Save STL"}}, .real_dialogs = true});
  ASSERT_TRUE(run.wait_for_log("startup navigated", start_limit)) << run.log();
  // The page asks at once; GTK gives its file chooser a window role of its own.
  std::string dialog;
  ASSERT_TRUE(eventually(30s, [&] {
    for (const std::string& window : visible_windows_of(run.pid())) {
      if (output_of("xprop -id " + window + " WM_WINDOW_ROLE").find("\"GtkFileChooserDialog\"") != std::string::npos)
        dialog = window;
    }
    return !dialog.empty();
  })) << run.log();
  // Without a title of its own it shows the product's name, not the application id.
  EXPECT_EQ(window_name(dialog), "Quorvane");
  const std::string typed = (out / "plate").string();
  const std::string keys = "xdotool windowactivate --sync " + dialog + " && sleep 0.5 && xdotool key --clearmodifiers ctrl+a && "
                           "xdotool type --delay 20 '" + typed + "' && xdotool key --clearmodifiers Return";
  ASSERT_EQ(std::system(keys.c_str()), 0);
  ASSERT_TRUE(run.wait_for_page_event("export saved", 30s)) << run.log();
  EXPECT_EQ(page_report(run, "export saved"),
            nlohmann::json({{"bytes", fs::file_size(out / "plate.stl")}, {"folder", out.string()}, {"name", "plate.stl"}}));
  EXPECT_EQ(run.close_window_and_wait(), "exit code: 0");
}

}  // namespace
}  // namespace qorv::test
