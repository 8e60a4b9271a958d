/*
 * Scans the constexpr table in order; the returned pointer stays valid for the whole run.
 */
#include "app/page_commands.h"

namespace qorv {

const PageCommand* find_page_command(std::string_view name) {
  for (const PageCommand& command : page_commands) {
    if (command.name.size() == name.size() && command.name == name) return &command;
  }
  return nullptr;
}

}  // namespace qorv
