#pragma once

#include <array>
#include <string_view>

namespace qorv {

// How the dispatcher runs a page command: on the calling thread (cheap, never blocks) or as a
// task of the command runtime.
enum class CommandKind { at_once, task };

struct PageCommand {
  std::string_view name;
  CommandKind kind;
};

// The eleven commands the page may call.
inline constexpr std::array<PageCommand, 11> page_commands{{
    {"check_update", CommandKind::task},
    {"reserve_update", CommandKind::at_once},
    {"install_update", CommandKind::task},
    {"cancel_update", CommandKind::at_once},
    {"save_export", CommandKind::task},
    {"save_component", CommandKind::task},
    {"read_dropped_file", CommandKind::task},
    {"next_project_file", CommandKind::at_once},
    {"get_slicer", CommandKind::task},
    {"choose_slicer", CommandKind::task},
    {"open_in_slicer", CommandKind::task},
}};

// The command with exactly this name (case-sensitive, whole name), or null.
const PageCommand* find_page_command(std::string_view name);

}  // namespace qorv
