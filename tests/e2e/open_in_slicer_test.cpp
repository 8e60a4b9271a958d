// Opening the workspace page's model in a slicer with the real program, its embedded server and
// a test slicer that records what it was given: the answer on the page, the notice when the
// slicer ends badly (and none when it ends well), the Cura question, and a slicer that outlives
// the program.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "app/slicer/slicer_choice.h"
#include "e2e/program_run.h"
#include "support/temp_dir.h"

namespace qorv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* printer = R"({"model":"Prusa MK4","nozzle":0.4})";

// Records its arguments, process id and session, then does `ending`.
std::string slicer_script(const std::string& ending) {
  return fmt::format(R"sh(#!/bin/sh
here="$(dirname "$0")"
{{
  echo "$#"
  echo "$1"
  echo "$$"
  cut -d' ' -f6 /proc/$$/stat
}} > "$here/record.tmp"
mv "$here/record.tmp" "$here/record"
{}
)sh",
                     ending);
}

// Whether the process still runs (an ended child that nobody reaped yet is a zombie).
bool running(int pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto end = stat.rfind(')');
  return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z';
}
bool exists(int pid) { return fs::exists(fmt::format("/proc/{}", pid)); }

class OpenInSlicer : public testing::Test {
 protected:
  // Stores the choice for the page's printer and starts the program, whose page opens the model
  // in that slicer once it has loaded.
  void start(const std::string& target, const std::string& slicer_name, const std::string& ending,
             std::vector<std::string> dialog_answers = {}) {
    slicer_ = dir_ / "slicers" / slicer_name;
    write_file(slicer_, slicer_script(ending));
    fs::permissions(slicer_, fs::perms(0755));
    const fs::path local = dir_ / "xdg-data" / "org.quorvane.Quorvane";
    write_file(slicer_choice_file(local, printer), *slicer_choice_text({target, slicer_}));
    write_file(dir_ / "open-token", printer);
    run_.emplace(dir_, ProgramRun::Options{.environment = {{"DEMO_SERVER_OPEN_IN_SLICER", (dir_ / "open-token").string()}},
                                           .dialog_answers = std::move(dialog_answers)});
  }

  // The JSON of the first report of the page that starts with `prefix`, once there is one.
  json page_event(const std::string& prefix) {
    EXPECT_TRUE(run_->wait_for_page_event(prefix, 60s)) << run_->log();
    const auto reports = run_->page_events(prefix);
    if (reports.empty()) return json();
    return json::parse(reports.front(), nullptr, false);
  }
  // The page's answer to open_in_slicer: {"ok": ...} or {"error": ...}.
  json answer() {
    const auto seen = eventually(60s, [&] {
      return !run_->page_events("slicer opened ").empty() || !run_->page_events("slicer not opened ").empty();
    });
    EXPECT_TRUE(seen) << run_->log();
    if (!run_->page_events("slicer opened ").empty()) return {{"ok", page_event("slicer opened ")}};
    return {{"error", page_event("slicer not opened ")}};
  }

  struct Record {
    std::vector<std::string> lines;
    int pid() const { return std::stoi(lines.at(2)); }
  };
  Record slicer_record() {
    EXPECT_TRUE(eventually(20s, [&] { return fs::exists(slicer_.parent_path() / "record"); }));
    Record record;
    std::istringstream in(read_file(slicer_.parent_path() / "record"));
    for (std::string line; std::getline(in, line);) record.lines.push_back(line);
    EXPECT_EQ(record.lines.size(), 4u);
    if (record.lines.size() != 4u) record.lines.resize(4, "0");
    return record;
  }

  // The answer of a successful open: the 3MF the server wrote, which the slicer was given alone.
  fs::path expect_opened(const json& result) {
    EXPECT_TRUE(result.contains("ok")) << result;
    const json& ok = result.value("ok", json::object());
    const fs::path project = data() / "exports" / "bracket.3mf";
    EXPECT_EQ(ok.value("name", ""), "bracket.3mf") << ok;
    EXPECT_EQ(ok.value("folder", ""), (data() / "exports").string()) << ok;
    std::error_code error;
    EXPECT_EQ(ok.value("bytes", std::uint64_t{0}), fs::file_size(project, error)) << ok;
    EXPECT_EQ(ok.value("plateCount", -1), 1) << ok;
    EXPECT_FALSE(ok.contains("warning")) << ok;
    const Record record = slicer_record();
    EXPECT_EQ(record.lines[0], "1");
    EXPECT_EQ(record.lines[1], project.string());
    EXPECT_EQ(record.lines[3], record.lines[2]) << "the slicer leads a session of its own";
    return project;
  }

  fs::path data() const { return fs::canonical(run_->data_folder()); }

  void TearDown() override {
    if (run_) run_->close_window_and_wait();
    write_file(slicer_.parent_path() / "release", "");
  }

  TempDir dir_;
  fs::path slicer_;
  std::optional<ProgramRun> run_;
};

TEST_F(OpenInSlicer, ASlicerThatExitsWithOneIsReportedInThePage) {
  start("prusaslicer", "prusa-slicer", "exit 1");
  const fs::path project = expect_opened(answer());
  EXPECT_EQ(page_event("notice "),
            json({{"title", "Slicer exited with an error"},
                  {"body", fmt::format("{} returned exit code: 1. The project is saved at {}.", slicer_.string(),
                                       project.string())}}));
}

TEST_F(OpenInSlicer, ASlicerKilledByASignalIsReportedWithTheSignalsName) {
  start("orcaslicer", "orca-slicer", "kill -SEGV $$");
  const fs::path project = expect_opened(answer());
  EXPECT_EQ(page_event("notice "),
            json({{"title", "Slicer exited with an error"},
                  {"body", fmt::format("{} returned signal: 11 (SIGSEGV). The project is saved at {}.", slicer_.string(),
                                       project.string())}}));
}

TEST_F(OpenInSlicer, CuraIsOpenedAfterTheConfirmationAndAGoodExitSaysNothing) {
  start("cura", "prusa-slicer", "exit 0", {"Open in Cura"});
  expect_opened(answer());
  ASSERT_TRUE(run_->wait_for_dialogs(1, 5s));
  const json asked = run_->dialogs().at(0);
  EXPECT_EQ(asked.at("title"), "Quorvane");
  EXPECT_EQ(asked.at("kind"), "warning");
  EXPECT_EQ(asked.at("message"),
            "Cura may clear its current plate when opening a project. Save any work in Cura before continuing.");
  EXPECT_EQ(asked.at("buttons"), json({"Open in Cura", "Cancel"}));
  EXPECT_EQ(asked.at("parent"), true);
  // Once the program has reaped the slicer its watch has run; a notice would follow at once.
  const int pid = slicer_record().pid();
  EXPECT_TRUE(eventually(20s, [&] { return !exists(pid); }));
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(run_->page_events("notice ").empty()) << run_->log();
  EXPECT_EQ(run_->dialogs().size(), 1u);
}

TEST_F(OpenInSlicer, DecliningTheCuraConfirmationExportsAndStartsNothing) {
  start("prusaslicer", "cura", "exit 0", {"Cancel"});
  EXPECT_EQ(answer(), json({{"ok", nullptr}}));
  ASSERT_EQ(run_->dialogs().size(), 1u);
  EXPECT_EQ(run_->dialogs().at(0).at("answer"), "Cancel");
  EXPECT_FALSE(fs::exists(data() / "exports"));
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(fs::exists(slicer_.parent_path() / "record"));
}

TEST_F(OpenInSlicer, TheSlicerOutlivesTheProgramAndIsNeverStoppedByIt) {
  start("prusaslicer", "prusa-slicer",
        "i=0; while [ ! -e \"$here/release\" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done; exit 1");
  expect_opened(answer());
  const int pid = slicer_record().pid();
  ASSERT_TRUE(running(pid));
  // The server stops at once: the slicer holds none of the program's descriptors (a copy of the
  // server's input pipe would keep the server waiting until the ten-second kill).
  EXPECT_EQ(run_->close_window_and_wait(8s), "exit code: 0");
  run_.reset();
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(running(pid)) << "the slicer ended with the program";
  write_file(slicer_.parent_path() / "release", "");
  EXPECT_TRUE(eventually(20s, [&] { return !running(pid); }));
}

}  // namespace
}  // namespace qorv::test
