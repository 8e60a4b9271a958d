// JSON texts from outside nested at each reader's bound, one level past it and far past it.
#include "json_text.h"

#include <array>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "app/slicer/slicer_choice.h"
#include "app/updates/release.h"
#include "app/window/window_theme.h"
#include "server/announcement.h"
#include "support/temp_dir.h"

namespace qorv {
namespace {

using test::TempDir;
using test::write_file;

// Arrays nested `depth` deep: `depth` is the text's nesting depth.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Objects and arrays in turn, `depth` deep.
std::string nested_mixed(std::size_t depth) {
  // Even levels open an object and odd ones an array. The closers are collected in opening order
  // and reversed at the end: depth 3 gives {"a":[{"a":1}]}.
  std::string open, close;
  for (std::size_t i = 0; i < depth; ++i) {
    open += i % 2 == 0 ? R"({"a":)" : "[";
    close += i % 2 == 0 ? "}" : "]";
  }
  return open + "1" + std::string(close.rbegin(), close.rend());
}

// A reader that recursed once per level would need 200,000 nested calls for this.
constexpr std::size_t far_past = 200'000;

TEST(JsonDepth, OnlyArraysAndObjectsOutsideStringsCount) {
  const std::size_t limit = json_depth_limit;
  // Has more opening brackets than the bound allows, so a counter that looked inside strings would
  // refuse it.
  const std::string deep_in_string = std::string(limit + 1, '[') + std::string(limit + 1, '{');
  struct Case {
    const char* label;
    std::string text;
    bool within;
  };
  // The two escape cases pull in opposite directions. An escaped quote does not end its string, so
  // the brackets after it stay uncounted; after an escaped backslash the next quote does end it,
  // and the outer array plus `limit` inner ones make limit + 1. Leading closers must not push the
  // count below zero, or five of them would hide five levels. The siblings reach 1 + (limit - 1)
  // twice, which passes because the depth falls again between them.
  const Case cases[] = {
      {"a bare value", "5", true},
      {"arrays at the bound", nested(limit), true},
      {"arrays one past", nested(limit + 1), false},
      {"objects and arrays at the bound", nested_mixed(limit), true},
      {"objects and arrays one past", nested_mixed(limit + 1), false},
      {"far past", nested(far_past), false},
      {"brackets in a string", "[\"" + deep_in_string + "\"]", true},
      {"brackets after an escaped quote in a string", "[\"\\\"" + deep_in_string + "\"]", true},
      {"a string that ends after an escaped backslash", "[\"\\\\\"," + nested(limit) + "]", false},
      {"closing brackets before the opening ones", std::string(5, ']') + nested(limit + 1), false},
      {"siblings, each at the bound", "[" + nested(limit - 1) + "," + nested(limit - 1) + "]", true},
      {"a text cut off past the bound", std::string(limit + 1, '['), false},
  };
  for (const auto& c : cases) EXPECT_EQ(json_nests_within(c.text), c.within) << c.label;
}

TEST(JsonDepth, TheSharedReaderRefusesATextPastTheBoundAsItRefusesOneThatIsNoJson) {
  // Compared with the library's own parse, so the depth check may not change what an accepted text
  // means.
  EXPECT_EQ(read_json(nested(json_depth_limit)), nlohmann::json::parse(nested(json_depth_limit)));
  EXPECT_EQ(read_ordered_json(nested(json_depth_limit)), nlohmann::ordered_json::parse(nested(json_depth_limit)));
  // The first two texts are valid JSON but too deep; the third is shallow but cut off. They must
  // end in the same discarded value, so callers need one check for both kinds of failure.
  for (const std::string& text : {nested(json_depth_limit + 1), nested(far_past), std::string("{\"a\":")}) {
    EXPECT_TRUE(read_json(text).is_discarded()) << text.size();
    EXPECT_TRUE(read_ordered_json(text).is_discarded()) << text.size();
  }
}

// Each reader of JSON from outside, given a text of its own form with one more member nested so
// that the whole text is `depth` deep. `read` tells what it made of it: `good` when it took the
// content, `refused` (the outcome it gives any bad content) when it did not.
struct Reader {
  const char* name;
  // The deepest whole text the reader must still take, its outer object included.
  std::size_t bound;
  // Boils the reader's own result type down to a string, so that one loop can compare them all.
  std::function<std::string(std::size_t depth)> read;
  std::string good;
  std::string refused;
};

TEST(JsonDepth, EveryReaderTakesATextAtItsBoundAndRefusesOnePastIt) {
  TempDir dir;
  const std::string data = dir.path().string();
  const std::filesystem::path choice_file = slicer_choice_file(dir.path(), "printer");
  // The expected message names the file, so it is built from the same path the reader is given.
  const std::string bad_choice = "Could not read the slicer choice in " + choice_file.string() +
                                 ". The file is unchanged. Choose a slicer again in the Printer panel.";
  // The manifest read against this build has a later timestamp, 200 over 100, and another commit,
  // so it counts as an update when its depth is accepted.
  Build build;
  build.origin = "https://feed.example";
  build.name = "quorvane-desktop-linux-x64";
  build.commit = "1111111";
  build.timestamp = 100;
  build.public_key = std::array<std::uint8_t, 32>{};

  // The outer object is one level itself, hence nested(depth - 1): at a bound of 128 the extra
  // member holds 127 arrays.
  const Reader readers[] = {
      {"settings.json", json_depth_limit,
       [&](std::size_t depth) {
         write_file(dir / "settings.json",
                    R"({"format":"quorvane-settings","formatVersion":1,"settings":{"theme":"dark"},"extra":)" +
                        nested(depth - 1) + "}");
         return std::string(read_theme_setting(dir.path()) == WindowTheme::dark ? "dark" : "system");
       },
       "dark", "system"},
      {"the server's ready line", json_depth_limit,
       [&](std::size_t depth) {
         auto ready = parse_ready_announcement(R"({"quorvane":"ready","origin":"http://127.0.0.1:4820","data":")" +
                                               data + R"(","extra":)" + nested(depth - 1) + "}\n");
         return std::string(ready ? ready->origin : "none");
       },
       "http://127.0.0.1:4820", "none"},
      {"the server's copying line", json_depth_limit,
       [&](std::size_t depth) {
         const bool copying = is_copying_announcement(R"({"quorvane":"copying","extra":)" + nested(depth - 1) + "}\n");
         return std::string(copying ? "copying" : "none");
       },
       "copying", "none"},
      // Choice files and update records are read by the strict record reader, whose bound is lower.
      {"a slicer choice file", 128,
       [&](std::size_t depth) {
         write_file(choice_file, R"({"target":"prusaslicer","path":"/usr/bin/prusa-slicer","extra":)" +
                                     nested(depth - 1) + "}");
         auto choice = read_slicer_choice(choice_file);
         // An error gives its message, while an empty result gives "no choice". That text is
         // neither the good nor the refused outcome, so a reader that took a too deep file for a
         // missing one would fail the test.
         if (!choice) return choice.error().value("message", std::string("no message"));
         return *choice ? (*choice)->target : std::string("no choice");
       },
       "prusaslicer", bad_choice},
      {"an update manifest", 128,
       [&](std::size_t depth) {
         auto release = parse_release(R"({"name":"quorvane-desktop-linux-x64","timestamp":200,"commit":"2222222",)"
                                      R"("size":1000,"sha256":")" +
                                          std::string(64, 'a') + R"(","extra":)" + nested(depth - 1) + "}",
                                      build);
         // The position is cut off so that the expectation does not depend on the column. If " at
         // line" is absent, find returns npos and substr keeps the whole message.
         if (!release) return release.error().substr(0, release.error().find(" at line"));
         return *release ? (*release)->commit : std::string("no release");
       },
       "2222222", "recursion limit exceeded"},
  };
  for (const Reader& reader : readers) {
    SCOPED_TRACE(reader.name);
    EXPECT_EQ(reader.read(reader.bound), reader.good);
    // One level past the bound catches an off-by-one limit; the far deeper text after it catches a
    // reader that recurses before it checks.
    EXPECT_EQ(reader.read(reader.bound + 1), reader.refused);
    EXPECT_EQ(reader.read(far_past), reader.refused);
  }
}

}  // namespace
}  // namespace qorv
