// The rules of opening an export in a slicer that need no window: the request check, the
// server's 3MF path, the Cura rule, the exit texts and the launch of a real slicer process.
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/slicer/open_in_slicer.h"
#include "app/slicer/slicer_launch.h"
#include "support/temp_dir.h"

namespace qorv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::read_file;
using test::TempDir;
using test::write_file;

// The baseline that must pass as it stands. It carries keys the check has to ignore, such as
// `extra` and `model`, so each refusal below comes from the one change made to it.
json fitting_request() {
  return json::parse(R"({"format":"3mf","perPart":false,"threeMf":{"target":"prusaslicer","extra":1},
                         "openId":"open-1","expectedRevision":7,"model":{"shape":"box"}})");
}

TEST(SlicerRequest, FitsOnlyAWholeModel3mfForTheChosenTarget) {
  const SlicerChoice choice{"prusaslicer", "/usr/bin/prusa-slicer"};
  EXPECT_TRUE(request_fits_choice(fitting_request(), choice));
  json zero = fitting_request();
  zero["expectedRevision"] = 0;
  EXPECT_TRUE(request_fits_choice(zero, choice));
  json largest = fitting_request();
  // The largest value of 64 unsigned bits, 2^64 - 1. One more, as in the refused cases, no longer
  // fits an integer and is parsed as a floating-point number.
  largest["expectedRevision"] = json::parse("18446744073709551615");
  EXPECT_TRUE(request_fits_choice(largest, choice));
  json any_id = fitting_request();
  // The id only has to be a string; an empty one passes, while a number is refused below.
  any_id["openId"] = "";
  EXPECT_TRUE(request_fits_choice(any_id, choice));

  struct Change {
    const char* what;
    json::json_pointer key;
    json value;  // null with `remove`
    bool remove = false;
  };
  // Each entry breaks one rule. A revision is judged by its JSON type and not by its worth: 1e2
  // equals 100 but is parsed as a floating-point number, so it is refused like 2.5.
  const Change changes[] = {
      {"format in capitals", json::json_pointer("/format"), "3MF"},
      {"another format", json::json_pointer("/format"), "stl"},
      {"no format", json::json_pointer("/format"), nullptr, true},
      {"per part", json::json_pointer("/perPart"), true},
      {"per part as text", json::json_pointer("/perPart"), "false"},
      {"no per part", json::json_pointer("/perPart"), nullptr, true},
      {"target in other case", json::json_pointer("/threeMf/target"), "PrusaSlicer"},
      {"no target", json::json_pointer("/threeMf/target"), nullptr, true},
      {"three mf not an object", json::json_pointer("/threeMf"), "prusaslicer"},
      {"no open id", json::json_pointer("/openId"), nullptr, true},
      {"numeric open id", json::json_pointer("/openId"), 1},
      {"negative revision", json::json_pointer("/expectedRevision"), -1},
      {"fractional revision", json::json_pointer("/expectedRevision"), 2.5},
      {"revision with exponent", json::json_pointer("/expectedRevision"), json::parse("1e2")},
      {"revision beyond 64 bits", json::json_pointer("/expectedRevision"), json::parse("18446744073709551616")},
      {"revision as text", json::json_pointer("/expectedRevision"), "7"},
      {"no revision", json::json_pointer("/expectedRevision"), nullptr, true},
  };
  for (const Change& change : changes) {
    json request = fitting_request();
    if (change.remove) {
      // Erasing through the parent object makes the key truly absent; assigning null would leave
      // it present and test something else.
      request.at(change.key.parent_pointer()).erase(change.key.back());
    } else {
      request[change.key] = change.value;
    }
    EXPECT_FALSE(request_fits_choice(request, choice)) << change.what;
  }
  // An array around a fitting request and a bare null must give false, not an exception from
  // looking up a key.
  EXPECT_FALSE(request_fits_choice(json::array({fitting_request()}), choice));
  EXPECT_FALSE(request_fits_choice(nullptr, choice));
}

TEST(SlicerExport, OnlyAnAbsolute3mfPathIsAProject) {
  EXPECT_EQ(absolute_3mf_path("/data/exports/box.3mf"), fs::path("/data/exports/box.3mf"));
  EXPECT_EQ(absolute_3mf_path("/data/exports/box.stl.3mf"), fs::path("/data/exports/box.stl.3mf"));
  // The extension is matched with its case and needs a name before it: ".3mf" alone is a stem
  // without extension, and a trailing slash leaves an empty file name. Relative paths are refused
  // whatever their ending.
  for (const char* refused : {"/data/exports/box.3MF", "exports/box.3mf", "box.3mf", "/data/exports/box",
                              "/data/exports/.3mf", "/data/exports/box.3mf/", "/data/exports/box.3mfx", ""})
    EXPECT_EQ(absolute_3mf_path(std::string(refused)), std::nullopt) << refused;
  EXPECT_EQ(absolute_3mf_path(std::nullopt), std::nullopt);
}

TEST(SlicerCura, IsKnownByTargetOrByTheExecutablesStem) {
  // The stem is the file name without its last extension, compared without regard to case:
  // "/opt/CURA.AppImage" gives "CURA".
  for (const char* path : {"/usr/bin/cura", "/opt/Cura", "/opt/CURA.AppImage", "/home/u/Apps/cura.exe", "cura"})
    EXPECT_TRUE(stem_is_cura(path)) << path;
  // The whole stem must match, so "cura-slicer" and "UltiMaker-Cura" fail. A folder name such as
  // "cura.d" does not count, and ".cura" keeps its dot because a leading dot starts no extension.
  for (const char* path : {"/usr/bin/cura-slicer", "/opt/UltiMaker-Cura.AppImage", "/opt/cura.d/slicer", "/opt/.cura",
                           "/usr/bin/prusa-slicer", "/opt/cura\xFF"})
    EXPECT_FALSE(stem_is_cura(path)) << path;

  TempDir dir;
  write_file(dir / "UltiMaker-Cura-5.7" / "cura.AppImage", "");
  // Neither link name has the stem "cura"; only following both links to cura.AppImage reveals it.
  fs::create_symlink(dir / "UltiMaker-Cura-5.7" / "cura.AppImage", dir / "slicer-of-the-week");
  fs::create_symlink(dir / "slicer-of-the-week", dir / "link-to-link");
  EXPECT_TRUE(is_cura({"cura", "/usr/bin/prusa-slicer"}));
  EXPECT_TRUE(is_cura({"prusaslicer", "/opt/Cura.AppImage"}));
  EXPECT_TRUE(is_cura({"prusaslicer", dir / "link-to-link"}));
  // Unlike the stem, the target is compared with its case.
  EXPECT_FALSE(is_cura({"Cura", "/usr/bin/prusa-slicer"}));
  EXPECT_FALSE(is_cura({"orcaslicer", dir / "missing-cura-link"}));
}

TEST(SlicerExitText, NamesTheExitCodeOrTheSignal) {
  struct Case {
    platform::ExitStatus status;
    const char* text;
  };
  // With true in the first field the number is a signal, otherwise an exit code.
  const Case cases[] = {
      {{false, 0}, "exit code: 0"},
      {{false, 1}, "exit code: 1"},
      {{false, 255}, "exit code: 255"},
      {{true, SIGSEGV}, "signal: 11 (SIGSEGV)"},
      {{true, SIGKILL}, "signal: 9 (SIGKILL)"},
      {{true, SIGABRT}, "signal: 6 (SIGABRT)"},
  };
  for (const Case& c : cases) EXPECT_EQ(slicer_exit_text(c.status), c.text);
}

// A slicer that writes what it was given and where its standard handles and session are.
constexpr const char* recording_slicer = R"sh(#!/bin/sh
out="$(dirname "$0")/record"
handles="stdin=$(readlink /proc/$$/fd/0) stdout=$(readlink /proc/$$/fd/1) stderr=$(readlink /proc/$$/fd/2)"
{
  echo "count=$#"
  echo "arg=$1"
  for handle in $handles; do echo "$handle"; done
  echo "pid=$$"
  echo "session=$(cut -d' ' -f6 /proc/$$/stat)"
  echo "cwd=$(pwd)"
  echo "env=$SLICER_TEST_MARK"
} > "$out.tmp"
mv "$out.tmp" "$out"
exit 3
)sh";

TEST(SlicerLaunch, StartsTheSlicerAloneInItsSessionWithOneArgumentAndNullHandles) {
  TempDir dir;
  // The file name must contain no space: the script cuts the sixth space-separated field of
  // /proc/<pid>/stat, and the program name stands in the second.
  write_file(dir / "slicer", recording_slicer);
  fs::permissions(dir / "slicer", fs::perms(0755));
  test::ScopedEnv mark("SLICER_TEST_MARK", "inherited");
  // The spaces show that the path arrives as one argument. The file is never created, so launching
  // must not depend on its existence.
  const fs::path project = dir / "exports" / "box with spaces.3mf";
  auto child = launch_slicer(dir / "slicer", project);
  ASSERT_TRUE(child.has_value()) << child.error().text();
  auto status = child->wait_for(std::chrono::seconds(10));
  // The outer value says that waiting worked, the inner one that an exit status came within the
  // time. The script renames its record into place before it exits, so the record is complete once
  // the status is here.
  ASSERT_TRUE(status.has_value() && status->has_value());
  EXPECT_EQ(**status, (platform::ExitStatus{false, 3}));
  const std::string record = read_file(dir / "record");
  std::istringstream lines(record);
  std::map<std::string, std::string> got;
  for (std::string line; std::getline(lines, line);) {
    // Only the first equals sign separates key from value, so a value may contain others.
    const auto equals = line.find('=');
    if (equals != std::string::npos) got[line.substr(0, equals)] = line.substr(equals + 1);
  }
  EXPECT_EQ(got["count"], "1") << record;
  EXPECT_EQ(got["arg"], project.string());
  EXPECT_EQ(got["stdin"], "/dev/null");
  EXPECT_EQ(got["stdout"], "/dev/null");
  EXPECT_EQ(got["stderr"], "/dev/null");
  EXPECT_EQ(got["session"], got["pid"]) << "the slicer leads a session of its own";
  EXPECT_EQ(got["cwd"], fs::current_path().string());
  EXPECT_EQ(got["env"], "inherited");
}

TEST(SlicerLaunch, AProgramThatCannotStartIsAFailure) {
  TempDir dir;
  // The file exists and is executable, but its interpreter does not, so the failure appears only
  // when the system tries to execute it. It must come back as an error, not as a child that dies
  // at once.
  write_file(dir / "broken", "#!/nonexistent/interpreter\n");
  fs::permissions(dir / "broken", fs::perms(0755));
  EXPECT_FALSE(launch_slicer(dir / "broken", dir / "p.3mf").has_value());
  EXPECT_FALSE(launch_slicer(dir / "missing", dir / "p.3mf").has_value());
}

}  // namespace
}  // namespace qorv
