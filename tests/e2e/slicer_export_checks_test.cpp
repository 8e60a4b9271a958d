// The checks of open_in_slicer around the export, against a small loopback server whose answer
// each case sets: what is refused before anything is asked of the server, which answers and
// which 3MF files are refused, and what the result carries when the slicer starts.
#include "app/slicer/open_in_slicer.h"
#include "e2e/export_server.h"
#include "support/answer_of.h"
#include "window/framework_fixture.h"

namespace qorv::test {
namespace {

namespace fs = std::filesystem;
namespace fw = framework;
using nlohmann::json;

// Runs the export and slicer start inside a real app, with a shell script as the slicer and a
// local server whose answer is set before each export. The script writes its first argument to
// `opened` beside itself, so that file shows whether a slicer ran and with which path. A case
// writes the choice file, sets the answer where one is needed, and calls `open`, which turns the
// callback's result into one JSON value to compare. The app and window exist inside the
// `run_app_with` lambda; what the server recorded is checked after it.
json request_for(const std::string& target) {
  return {{"format", "3mf"},     {"perPart", false},         {"threeMf", {{"target", target}}},
          {"openId", "open-7"}, {"expectedRevision", 3},   {"model", {{"shape", "box"}}}};
}

// The shape of an error made by the program itself. An error object from the server keeps its own
// code and fields, so it is compared without this.
json error_of(const std::string& message) { return {{"code", "internal"}, {"message", message}}; }

class SlicerExportChecks : public FrameworkTest {
 protected:
  SlicerExportChecks() {
    page("/", "<!doctype html><html><body>export checks</body></html>");
    write_file(slicer, "#!/bin/sh\necho \"$1\" > \"$(dirname \"$0\")/opened\"\n");
    fs::permissions(slicer, fs::perms(0755));
    // The 100 bytes are the size the server's answers must report: with this file, 99 and 101 are
    // both refused.
    write_file(project, std::string(100, 'x'));
  }

  // What export_and_launch_slicer answers for the stored choice and request: {"ok": ...} or
  // {"error": ...}; "no answer" when it gives none.
  json open(fw::App& app, fw::Window& window, const json& request) {
    return outcome([&](SlicerLaunchAnswer done) {
      export_and_launch_slicer(app, window, server.origin(), choice_file, request, std::move(done));
    });
  }
  // The outer optional is empty when the callback gave no answer, the inner `expected` holds a
  // value or an error. The plain string "no answer" equals none of the expected objects, so a
  // missing answer fails the comparison instead of dereferencing nothing.
  static json outcome(const std::function<void(SlicerLaunchAnswer)>& start) {
    auto result = answer_of<std::expected<json, CommandError>>(start);
    if (!result) return "no answer";
    return *result ? json{{"ok", **result}} : json{{"error", result->error()}};
  }

  ExportServer server;
  fs::path slicer = dir_ / "bin" / "prusa-slicer";
  fs::path project = dir_ / "exports" / "box.3mf";
  // The constructor does not write this file, so a test starts with no slicer chosen.
  fs::path choice_file = dir_ / "local" / "slicers" / "printer.json";
};

TEST_F(SlicerExportChecks, NothingIsExportedWithoutAFittingChoiceAndALaunchableSlicer) {
  const int code = run_app_with(builder, [&](fw::App& app) {
    auto window = open_window(app, "qorv://localhost/", {});
    EXPECT_EQ(open(app, window, request_for("prusaslicer")),
              json({{"error", error_of("Choose a slicer in the Printer panel.")}}));
    write_file(choice_file, *slicer_choice_text({"prusaslicer", slicer}));
    // Differs from the stored target in capitals alone, which is enough for a mismatch: targets
    // are compared exactly.
    json other_case = request_for("PrusaSlicer");
    EXPECT_EQ(open(app, window, other_case),
              json({{"error", error_of("The slicer or export changed. Reopen the 3MF export.")}}));
    // A well-formed choice with the right target, so the refusal can come only from the program
    // file that does not exist.
    write_file(choice_file, *slicer_choice_text({"prusaslicer", dir_ / "bin" / "removed-slicer"}));
    EXPECT_EQ(open(app, window, request_for("prusaslicer")),
              json({{"error", error_of((dir_ / "bin" / "removed-slicer").string() +
                                       " is missing or is not a launchable slicer. Choose an installed application in "
                                       "the Printer panel.")}}));
    write_file(choice_file, "[\"prusaslicer\"]");
    EXPECT_EQ(open(app, window, request_for("prusaslicer")),
              json({{"error", error_of("Could not read the slicer choice in " + choice_file.string() +
                                       ". The file is unchanged. Choose a slicer again in the Printer panel.")}}));

    // Without an origin the command does not get that far.
    EXPECT_EQ(outcome([&](SlicerLaunchAnswer done) {
                // Goes through `open_in_slicer`, which gets a `Saving` without an origin; the
                // cases above hand the origin to `export_and_launch_slicer` directly.
                open_in_slicer(app, window, Saving{}, "printer", request_for("prusaslicer"), std::move(done));
              }),
              json({{"error", error_of("The server is starting.")}}));
  });
  EXPECT_EQ(code, 0);
  // No recorded request means that each refusal above came before the export, not after a wasted
  // one.
  EXPECT_TRUE(server.bodies().empty());
  EXPECT_FALSE(fs::exists(dir_ / "bin" / "opened"));
}

TEST_F(SlicerExportChecks, TheServersAnswerAndThe3mfAreCheckedBeforeTheSlicerStarts) {
  fs::create_directories(dir_ / "exports" / "folder.3mf");
  // The link leads to the real 100-byte project, so its size would fit if it were followed; the
  // refusal is for being a link.
  fs::create_symlink(project, dir_ / "exports" / "link.3mf");
  const std::string shown = project.string();
  const std::string needs_one_plate = "The slicer needs a single 3MF file. Choose one plate.";
  const std::string no_project = "The server did not return a 3MF project.";
  auto changed = [](const fs::path& path) { return "The 3MF at " + path.string() + " changed after export. Export it again."; };
  struct Case {
    const char* what;
    json answer;
    json error;
  };
  // The messages follow the order of the checks: the path's form, then `bytes` as a positive whole
  // number, then the file on disk. The first case breaks both path and bytes and gets the path's
  // message, which fixes that order. A missing file has a message of its own, while a wrong size,
  // a folder and a link count as changed.
  const Case cases[] = {
      {"capital extension, and no bytes either", {{"path", (dir_ / "exports" / "box.3MF").string()}},
       error_of(needs_one_plate)},
      {"relative path", {{"path", "exports/box.3mf"}, {"bytes", 100}}, error_of(needs_one_plate)},
      {"path not a string", {{"path", json::array({shown})}, {"bytes", 100}}, error_of(needs_one_plate)},
      {"no path", {{"bytes", 100}}, error_of(needs_one_plate)},
      {"zero bytes", {{"path", shown}, {"bytes", 0}}, error_of(no_project)},
      {"bytes as text", {{"path", shown}, {"bytes", "100"}}, error_of(no_project)},
      {"fractional bytes", {{"path", shown}, {"bytes", 100.5}}, error_of(no_project)},
      {"negative bytes", {{"path", shown}, {"bytes", -100}}, error_of(no_project)},
      {"missing file", {{"path", (dir_ / "exports" / "gone.3mf").string()}, {"bytes", 100}},
       error_of("Could not check the exported 3MF at " + (dir_ / "exports" / "gone.3mf").string() +
                ". Check that the file exists and is readable.")},
      {"one byte more than written", {{"path", shown}, {"bytes", 101}}, error_of(changed(project))},
      {"one byte less than written", {{"path", shown}, {"bytes", 99}}, error_of(changed(project))},
      {"a folder", {{"path", (dir_ / "exports" / "folder.3mf").string()}, {"bytes", 100}},
       error_of(changed(dir_ / "exports" / "folder.3mf"))},
      {"a link to the right file", {{"path", (dir_ / "exports" / "link.3mf").string()}, {"bytes", 100}},
       error_of(changed(dir_ / "exports" / "link.3mf"))},
  };
  const int code = run_app_with(builder, [&](fw::App& app) {
    auto window = open_window(app, "qorv://localhost/", {});
    write_file(choice_file, *slicer_choice_text({"prusaslicer", slicer}));
    for (const Case& c : cases) {
      server.answer(200, c.answer);
      EXPECT_EQ(open(app, window, request_for("prusaslicer")), json({{"error", c.error}})) << c.what;
    }
    // The server's own error object reaches the page as it is.
    const json refused = {{"code", "export_failed"}, {"message", "The part has no faces."}, {"part", "box"}};
    // The extra `part` field and the code `export_failed` must survive, so the error may not be
    // rebuilt from its message.
    server.answer(422, {{"error", refused}});
    EXPECT_EQ(open(app, window, request_for("prusaslicer")), json({{"error", refused}}));
  });
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(fs::exists(dir_ / "bin" / "opened"));
  // Every export asked the server once, with the page's request as it was and without the token.
  const auto bodies = server.bodies();
  // One request per table case plus the 422 answer: a refused answer is not asked for again.
  ASSERT_EQ(bodies.size(), std::size(cases) + 1);
  for (const auto& body : bodies) EXPECT_EQ(json::parse(body), request_for("prusaslicer"));
  EXPECT_EQ(server.token_headers(), 0);
}

TEST_F(SlicerExportChecks, AStartedSlicerAnswersTheFileWithItsPlatesAndWarning) {
  const int code = run_app_with(builder, [&](fw::App& app) {
    auto window = open_window(app, "qorv://localhost/", {});
    write_file(choice_file, *slicer_choice_text({"prusaslicer", slicer}));
    // The result without its optional fields. The server's `path` comes back split into `folder`
    // and `name`.
    const json base = {{"bytes", 100}, {"folder", project.parent_path().string()}, {"name", "box.3mf"}};

    server.answer(200, {{"path", project.string()}, {"bytes", 100}, {"plateCount", 2}, {"warning", "Width was 600 mm."}});
    json full = base;
    full["plateCount"] = 2;
    full["warning"] = "Width was 600 mm.";
    EXPECT_EQ(open(app, window, request_for("prusaslicer")), json({{"ok", full}}));
    // The slicer is a separate process and may still be writing when the answer arrives, hence the
    // wait. The newline comes from the script's `echo`.
    EXPECT_TRUE(wait_until([&] { return read_file(dir_ / "bin" / "opened") == project.string() + "\n"; }));

    // Optional fields with unusable values are dropped and the slicer still starts: -1 and 1.5 are
    // no plate counts, 5 and null are no warning text. `bytes` is stricter, where such a value
    // refuses the export.
    for (const json& odd : {json{{"plateCount", -1}, {"warning", 5}}, json{{"plateCount", 1.5}, {"warning", nullptr}}}) {
      json answer = odd;
      answer["path"] = project.string();
      answer["bytes"] = 100;
      server.answer(200, answer);
      EXPECT_EQ(open(app, window, request_for("prusaslicer")), json({{"ok", base}})) << odd;
    }
    // Zero is kept as a plate count, so the lower bound is 0 and not 1.
    server.answer(200, {{"path", project.string()}, {"bytes", 100}, {"plateCount", 0}});
    json no_plates = base;
    no_plates["plateCount"] = 0;
    EXPECT_EQ(open(app, window, request_for("prusaslicer")), json({{"ok", no_plates}}));

    // A slicer whose start fails leaves the project where the server wrote it.
    write_file(slicer, "#!/nonexistent/interpreter\n");
    // The script passes the check before the export, but its interpreter does not exist, so the
    // start itself fails. By then the export is done, which is why this message names the saved
    // project.
    EXPECT_EQ(open(app, window, request_for("prusaslicer")),
              json({{"error", error_of("Could not start " + slicer.string() +
                                       ". Check the slicer in the Printer panel. The project is saved at " +
                                       project.string() + ".")}}));
    EXPECT_TRUE(fs::exists(project));
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace qorv::test
