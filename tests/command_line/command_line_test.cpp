/*
 * Checks the three functions that read the program's arguments: recognising a request to import a
 * file, taking out the data folder, and deciding whether to run in command mode. Each test is a
 * table of argument lists with the expected outcome, run through one loop that prints the list
 * when a case fails. Together the tables fix which words count only in a certain place and which
 * count anywhere.
 */
#include <gtest/gtest.h>

#include "command_line.h"

namespace qorv {
namespace {

using Args = std::vector<std::string>;

TEST(ParseImportArgument, RecognisesOnlyTheWholeListInItsTwoShapes) {
  struct Case {
    Args args;
    // Empty when the list is not an import request; the program then has to treat it as ordinary
    // arguments.
    std::optional<std::string> file;
  };
  // Only two shapes match: the option with a file, and the same followed by "--data" and a
  // non-empty folder. The file needs an absolute path and the extension in any letter case; its
  // bytes need not be UTF-8.
  const std::vector<Case> cases = {
      {{"--import-qorv", "/p/part.qorv"}, "/p/part.qorv"},
      {{"--import-qorv", "/p/PART.QORV"}, "/p/PART.QORV"},
      {{"--import-qorv", "/p/part.Qorv", "--data", "/d"}, "/p/part.Qorv"},
      {{"--import-qorv", "/p/missing/never.qorv"}, "/p/missing/never.qorv"},  // need not exist
      {{"--import-qorv", "/p/\xFF.qorv"}, "/p/\xFF.qorv"},
      {{"--import-qorv", "part.qorv"}, std::nullopt},  // relative
      {{"--import-qorv", "/p/part.stl"}, std::nullopt},
      {{"--import-qorv", "/p/part.qorvx"}, std::nullopt},
      {{"--import-qorv", "/p/.qorv"}, std::nullopt},  // a hidden file without extension
      {{"--import-qorv", "/p/part.qorv", "--data"}, std::nullopt},
      {{"--import-qorv", "/p/part.qorv", "--data", ""}, std::nullopt},
      {{"--import-qorv", "/p/part.qorv", "--port", "/d"}, std::nullopt},
      {{"--import-qorv", "/p/part.qorv", "--data", "/d", "x"}, std::nullopt},
      {{"x", "--import-qorv", "/p/part.qorv"}, std::nullopt},
      {{"--import-qorv"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto file = parse_import_argument(c.args);
    // Stops the test on a mismatch, so the comparison below does not read an expected file that is
    // not there.
    ASSERT_EQ(file.has_value(), c.file.has_value());
    if (file) EXPECT_EQ(file->native(), *c.file);
  }
}

TEST(TakeDataArgument, TakesTheLastFolderAndKeepsEverythingElseInOrder) {
  struct Case {
    Args args;
    std::optional<std::string> folder;
    // What is left once every data option and its folder are taken out, the overridden ones
    // included: "--data a --data=b" leaves nothing.
    Args rest;
  };
  // Both spellings count, and the last one in the list wins whichever spelling it uses. A word
  // that follows "--data" is used up as its folder and is not read as an option again.
  const std::vector<Case> cases = {
      {{}, std::nullopt, {}},
      {{"--port", "0"}, std::nullopt, {"--port", "0"}},
      {{"a", "--data", "/one", "b"}, "/one", {"a", "b"}},
      {{"--data=/two", "c"}, "/two", {"c"}},
      {{"--data", "a", "--data=b"}, "b", {}},
      {{"--data=b", "--data", "a"}, "a", {}},
      // The next argument is the folder, whatever it is.
      {{"--data", "--headless"}, "--headless", {}},
      {{"--data", "--data"}, "--data", {}},
      {{"--data", "/\xFF"}, "/\xFF", {}},
      {{"--data=x=y"}, "x=y", {}},
      // Starts with "--data=" but is not UTF-8: an ordinary argument.
      {{"--data=\xFF"}, std::nullopt, {"--data=\xFF"}},
      // Not the word itself.
      {{"--datas", "--DATA", "-data"}, std::nullopt, {"--datas", "--DATA", "-data"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto outcome = take_data_argument(c.args);
    // On failure this also shows the error text that came back instead of a result.
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    ASSERT_EQ(outcome->folder.has_value(), c.folder.has_value());
    if (outcome->folder) EXPECT_EQ(outcome->folder->native(), *c.folder);
    EXPECT_EQ(outcome->rest, c.rest);
  }
}

TEST(TakeDataArgument, AMissingOrEmptyFolderIsAnError) {
  // A later good folder does not make up for an earlier empty one, nor the other way round.
  for (const Args& args : std::vector<Args>{{"--data"},
                                            {"a", "--data"},
                                            {"--data", ""},
                                            {"--data="},
                                            // The first error ends the walk, even after a good one.
                                            {"--data", "/ok", "--data="},
                                            {"--data=", "--data", "/ok"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    auto outcome = take_data_argument(args);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), "--data needs a folder.");
  }
}

TEST(CommandModeArguments, HeadlessHelpVersionAndALeadingRecover) {
  struct Case {
    Args args;
    // Empty means the program does not run in command mode. An empty list is different: command
    // mode with no arguments left, as for "--headless" alone.
    std::optional<Args> command;
  };
  // Every "--headless" is dropped, wherever it stands, while help, version and recover words stay
  // in the list. Matching is exact: other letter case or an added "=1" does not count.
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{"--port", "0"}, std::nullopt},
      {{"--headless"}, Args{}},
      {{"--headless", "x", "--headless", "y"}, Args{"x", "y"}},
      {{"--headless", "--help"}, Args{"--help"}},
      {{"a", "-v"}, Args{"a", "-v"}},
      {{"-h"}, Args{"-h"}},
      {{"x", "--version"}, Args{"x", "--version"}},
      {{"--recover", "x"}, Args{"--recover", "x"}},
      {{"x", "--recover"}, std::nullopt},  // only as the first argument
      {{"--HELP", "-V", "--headless=1"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(command_mode_arguments(c.args), c.command);
  }
}

}  // namespace
}  // namespace qorv
