#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace qorv::test {

// What a finished command-line tool left behind.
struct ToolResult {
  int exit_code = -1;  // -1: it could not be run, or did not end within a minute
  std::string out;
  std::string err;
};

// The tool's path along PATH; empty when it is not installed.
std::filesystem::path find_tool(const std::string& name);

// Runs `tool` (a name looked up along PATH, or a path) with the test's environment plus `env`,
// and waits for it.
ToolResult run_tool(const std::filesystem::path& tool, const std::vector<std::string>& args,
                    const std::vector<std::pair<std::string, std::string>>& env = {});

// The build folder of the program as users build it for installing (no tests, no trust in the
// test CA), made beside the test build; empty where it is not made (sanitized test builds).
std::filesystem::path installable_build();

// Installs the build in `build_folder` (the installable build unless named) with
// `cmake --install <build_folder> --prefix <prefix> --strip` into `prefix`, as a user does; with
// `destdir` not empty, staged below that folder as a packager does.
ToolResult install_build(const std::filesystem::path& prefix, const std::filesystem::path& destdir = {},
                         const std::filesystem::path& build_folder = installable_build());

// Where an install into `prefix` puts the program (<prefix>/bin/quorvane links to it).
std::filesystem::path installed_program(const std::filesystem::path& prefix);

// The environment in which a desktop session finds what is installed in `prefix`: its programs
// on PATH and its shared data (desktop entries, MIME types, icons) ahead of the system's.
std::vector<std::pair<std::string, std::string>> desktop_session_env(const std::filesystem::path& prefix);

}  // namespace qorv::test
