#include "support/installed_build.h"

#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_child.h"

namespace qorv::test {

namespace fs = std::filesystem;

fs::path find_tool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= folders.size()) {
    // Without a further colon `end` is the string's size, and `start` then passes it and ends the
    // loop: "/a:/b" gives 0..2, then 3..5, then stops at 6.
    const auto end = std::min(folders.find(':', start), folders.size());
    const fs::path candidate = fs::path(folders.substr(start, end - start)) / name;
    std::error_code error;
    // Empty PATH entries are skipped. Folders can carry the execute bit too, hence the
    // regular-file test.
    if (!candidate.parent_path().empty() && fs::is_regular_file(candidate, error) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return {};
}

ToolResult run_tool(const fs::path& tool, const std::vector<std::string>& args,
                    const std::vector<std::pair<std::string, std::string>>& env) {
  const fs::path program = tool.has_parent_path() ? tool : find_tool(tool.string());
  ToolResult result;
  if (program.empty()) {
    result.err = tool.string() + " is not installed";
    return result;
  }
  TestChild child(program, args, env);
  if (!child.started()) return result;
  // A tool that reads its input sees end of file instead of waiting.
  child.close_stdin();
  result.out = child.read_rest(std::chrono::seconds(60));
  result.err = child.read_stderr(std::chrono::seconds(5));
  const auto status = child.wait(std::chrono::seconds(10));
  // A tool ended by a signal keeps exit code -1.
  if (status && WIFEXITED(*status)) result.exit_code = WEXITSTATUS(*status);
  return result;
}

fs::path installable_build() {
#ifdef QORV_INSTALLABLE_BUILD_DIR
  return QORV_INSTALLABLE_BUILD_DIR;
#else
  return {};
#endif
}

ToolResult install_build(const fs::path& prefix, const fs::path& destdir, const fs::path& build_folder) {
  return run_tool(QORV_CMAKE_COMMAND, {"--install", build_folder.string(), "--prefix", prefix.string(), "--strip"},
                  {{"DESTDIR", destdir.string()}});
}

fs::path installed_program(const fs::path& prefix) { return prefix / "lib" / "quorvane" / "quorvane"; }

std::vector<std::pair<std::string, std::string>> desktop_session_env(const fs::path& prefix) {
  const char* path = std::getenv("PATH");
  return {{"PATH", (prefix / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")},
          {"XDG_DATA_DIRS", (prefix / "share").string() + ":/usr/local/share:/usr/share"}};
}

}  // namespace qorv::test
