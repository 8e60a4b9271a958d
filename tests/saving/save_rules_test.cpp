// The pure rules of saving: extensions and completed names, suggested names, the server's
// answer to a save.
#include <gtest/gtest.h>

#include "app/saving/export_request.h"
#include "app/saving/save_dialog.h"
#include "app/saving/save_export.h"

namespace qorv {
namespace {

using nlohmann::json;

TEST(SaveDialogRules, ExtensionsAndCompletedNames) {
  // The extension is what follows the last dot, so plate.tar.gz gives gz. A dot in first place
  // only starts a hidden name, and a dot in last place has nothing behind it, so neither gives
  // one.
  EXPECT_EQ(suggested_extension("part.json"), "json");
  EXPECT_EQ(suggested_extension("plate.tar.gz"), "gz");
  EXPECT_EQ(suggested_extension(".json"), std::nullopt);
  EXPECT_EQ(suggested_extension("export."), std::nullopt);
  EXPECT_EQ(suggested_extension("export"), std::nullopt);
  EXPECT_EQ(suggested_extension(""), std::nullopt);

  const std::optional<std::string> stl = "stl";
  // The extension is added only to a name without one of its own. A leading dot does not count, so
  // .hidden becomes .hidden.stl, while plate.txt keeps what the user typed.
  EXPECT_EQ(completed_target("/d/plate", stl), "/d/plate.stl");
  EXPECT_EQ(completed_target("/d/.hidden", stl), "/d/.hidden.stl");
  EXPECT_EQ(completed_target("/d/plate.txt", stl), "/d/plate.txt");
  EXPECT_EQ(completed_target("/d/plate.", stl), "/d/plate.");  // an empty extension is one
  EXPECT_EQ(completed_target("/d/plate", std::nullopt), "/d/plate");
  // The root has no file name to complete, so it comes back unchanged.
  EXPECT_EQ(completed_target("/", stl), "/");

  EXPECT_EQ(replace_question("/home/u/part.json"), "part.json already exists in /home/u.\n\nReplace it?");
  // The byte FF is not valid UTF-8, so the text shown carries U+FFFD (bytes EF BF BD) in its
  // place.
  EXPECT_EQ(replace_question("/a\xff.json"), "a\xEF\xBF\xBD.json already exists in /.\n\nReplace it?");
}

TEST(SaveExportRules, TheResultNamesTheChosenPathAndTakesOnlyAnIntegerSize) {
  const std::filesystem::path chosen = "/home/u/bracket.stl";
  const json result = json::parse(R"({"bytes":0,"folder":"/home/u","name":"bracket.stl"})");
  struct Case {
    const char* answer;
    std::expected<json, json> expected;
  };
  // The size must be a JSON integer that is not negative, up to 18446744073709551615 (2^64 - 1).
  // 1e3 is a whole number but parses as floating point, so it is refused like 1.5. A warning is
  // passed on when it is a string; null and 7 are dropped without spoiling the result.
  const Case cases[] = {
      {R"({"bytes":0})", result},
      {R"({"bytes":-0})", result},
      // The server's own path never names the result.
      {R"({"bytes":0,"path":"/elsewhere/other.stl"})", result},
      {R"({"bytes":0,"warning":null})", result},
      {R"({"bytes":0,"warning":7})", result},
      {R"({"bytes":12,"warning":"Thin"})", json::parse(R"({"bytes":12,"folder":"/home/u","name":"bracket.stl","warning":"Thin"})")},
      {R"({"bytes":18446744073709551615})", json::parse(R"({"bytes":18446744073709551615,"folder":"/home/u","name":"bracket.stl"})")},
      {R"({"bytes":"12"})", std::unexpected(unconfirmed_export_error())},
      {R"({"bytes":-1})", std::unexpected(unconfirmed_export_error())},
      {R"({"bytes":1.5})", std::unexpected(unconfirmed_export_error())},
      {R"({"bytes":1e3})", std::unexpected(unconfirmed_export_error())},
      {R"({"size":12})", std::unexpected(unconfirmed_export_error())},
      {R"([12])", std::unexpected(unconfirmed_export_error())},
  };
  for (const Case& c : cases) EXPECT_EQ(saved_export(chosen, json::parse(c.answer)), c.expected) << c.answer;

  EXPECT_EQ(save_request_body(json::array({1}), "/t/a.stl").dump(), R"({"export":[1],"target":"/t/a.stl"})");
  // The page's request goes in exactly as the page wrote it, keys in its order at every depth.
  const char* request = R"({"z":1,"a":{"y":[{"q":1,"c":2}],"b":null},"m":"x"})";
  // The request is parsed as ordered_json because plain json sorts its keys: z, a, m would come
  // out as a, m, z and the texts would differ.
  EXPECT_EQ(save_request_body(nlohmann::ordered_json::parse(request), "/t/a.stl").dump(),
            std::string(R"({"export":)") + request + R"(,"target":"/t/a.stl"})");
  EXPECT_EQ(chosen_file_name("/t/a\xff.stl", "b.stl"), "a\xEF\xBF\xBD.stl");
  // A path without a file name falls back to the suggested name.
  EXPECT_EQ(chosen_file_name("/", "b.stl"), "b.stl");
}

TEST(SaveComponentRules, SuggestedName) {
  // The suggestion is the part after the last slash or backslash, kept when it ends in lower-case
  // .json. Anything else gives component.json, including x.json/ whose last part is empty.
  const std::pair<const char*, const char*> cases[] = {
      {"parts/bracket.json", "bracket.json"}, {"a\\b\\hinge.json", "hinge.json"}, {"bracket.json", "bracket.json"},
      {".json", ".json"},                     {"bracket.JSON", "component.json"}, {"json", "component.json"},
      {"", "component.json"},                 {"parts/", "component.json"},       {"x.json/", "component.json"},
  };
  for (const auto& [name, suggested] : cases) EXPECT_EQ(component_suggestion(name), suggested) << name;
}

}  // namespace
}  // namespace qorv
