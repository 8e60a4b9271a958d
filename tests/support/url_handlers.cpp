/*
 * Registers a shell script as the default handler for URL schemes and reads back what it was
 * started with. The desktop entry points to the script and mimeapps.list points to the entry by
 * file name, so those names must agree. The record file carries the URLs from the handler's
 * processes to the test.
 */
#include "support/url_handlers.h"

#include <sstream>

#include "support/temp_dir.h"

namespace qorv::test {

void install_url_handlers(const std::filesystem::path& data_home, const std::filesystem::path& config_home,
                          const std::vector<std::string>& schemes, const std::filesystem::path& record) {
  const auto script = data_home / "record-url";
  write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record.string() + "'\n");
  // Exec starts the script directly, so it needs the execute permission that a newly written file
  // lacks.
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  std::string mime_types;
  std::string defaults = "[Default Applications]\n";
  for (const auto& scheme : schemes) {
    // "https" and "mailto" give "x-scheme-handler/https;x-scheme-handler/mailto;".
    mime_types += "x-scheme-handler/" + scheme + ";";
    defaults += "x-scheme-handler/" + scheme + "=qorv-test-url-recorder.desktop\n";
  }
  write_file(data_home / "applications" / "qorv-test-url-recorder.desktop",
             "[Desktop Entry]\nType=Application\nName=URL recorder\nExec=" + script.string() +
                 " %u\nMimeType=" + mime_types + "\nNoDisplay=true\n");
  write_file(config_home / "mimeapps.list", defaults);
}

std::vector<std::string> recorded_urls(const std::filesystem::path& record) {
  std::vector<std::string> urls;
  std::istringstream lines(read_file(record));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) urls.push_back(line);
  }
  return urls;
}

}  // namespace qorv::test
