/*
 * Checks the table of page commands from two sides: looking entries up by name, and walking the
 * table to see which entries are marked to run at once.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "app/page_commands.h"

namespace qorv {
namespace {

TEST(PageCommands, OnlyTheExactNamesAreKnown) {
  struct Case {
    std::string_view name;
    bool known;
  };
  // The rejected names are near misses: other letter case, one letter too few or too many, a
  // trailing space, and the empty name.
  const Case cases[] = {
      {"check_update", true},      {"reserve_update", true},  {"install_update", true},
      {"cancel_update", true},     {"save_export", true},     {"save_component", true},
      {"read_dropped_file", true}, {"next_project_file", true}, {"get_slicer", true},
      {"choose_slicer", true},     {"open_in_slicer", true},  {"Check_update", false},
      {"SAVE_EXPORT", false},      {"save_expor", false},     {"save_exports", false},
      {"", false},                 {"save_export ", false},   {"plugin:window|close", false},
  };
  for (const Case& c : cases) {
    const PageCommand* found = find_page_command(c.name);
    EXPECT_EQ(found != nullptr, c.known) << c.name;
    if (found) {
      // A lookup that returned the wrong entry would pass the null check above.
      EXPECT_EQ(found->name, c.name);
    }
  }
}

TEST(PageCommands, OnlyTheThreeCheapOnesRunAtOnce) {
  // Goes through the table itself, so a new command marked at_once fails here until it is named
  // below.
  for (const PageCommand& command : page_commands) {
    const bool at_once = command.name == "reserve_update" || command.name == "cancel_update" ||
                         command.name == "next_project_file";
    EXPECT_EQ(command.kind == CommandKind::at_once, at_once) << command.name;
  }
}

}  // namespace
}  // namespace qorv
