// A stand-in for an installed build of the program in the end-to-end update test. It runs the
// program's own entry for the two updater helper modes; as "the application" it records that it
// started and, once per install token, checks the feed, installs the update with a restart
// request and hands it off at exit, through the same functions the page commands and the
// application's exit use. Builds of it differ only in their build identity.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/updates/hand_off.h"
#include "app/updates/install_update.h"
#include "app/updates/update_check.h"
#include "app/updates/update_state.h"
#include "app/updates/update_transfers.h"
#include "entry.h"

namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// One line appended to the test's log of starts.
void record(const std::string& line) {
  const std::string path = env("QORV_E2E_LOG");
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string text = line + "\n";
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

std::optional<qorv::Build> stand_in_build() {
  qorv::Build build;
  build.origin = env("QORV_E2E_ORIGIN");
  build.name = "quorvane-desktop-linux-x64";
  build.commit = STAND_IN_COMMIT;
  build.timestamp = STAND_IN_TIMESTAMP;
  const std::string key = env("QORV_E2E_KEY");
  if (key.size() != 64) return std::nullopt;
  std::array<std::uint8_t, 32> bytes{};
  for (std::size_t i = 0; i < 32; ++i) bytes[i] = static_cast<std::uint8_t>(std::stoul(key.substr(2 * i, 2), nullptr, 16));
  build.public_key = bytes;
  if (!env("QORV_RECOVERY_INSTALL").empty()) return std::nullopt;
  return build;
}

int install_and_hand_off() {
  qorv::UpdateState state;
  qorv::UpdateTransfers transfers;
  qorv::FeedConfig feed;
  feed.build = stand_in_build;
  feed.fetch.extra_ca_file = env("QORV_E2E_CA");
  auto offer = qorv::run_check_update(state, feed);
  if (!offer || !*offer) {
    record(std::string("check failed: ") + (offer ? "no offer" : offer.error()));
    return 3;
  }
  bool exit_requested = false;
  qorv::InstallConfig install;
  install.build = stand_in_build;
  install.fetch = feed.fetch;
  install.emit = [](std::string_view, const std::string&) {};
  install.request_exit = [&] { exit_requested = true; };
  const auto transfer = transfers.reserve();
  auto installed = qorv::run_install_update(state, transfers, install, (*offer)->sha256, true, transfer);
  record(installed ? "install ok" : "install failed: " + installed.error());
  if (!exit_requested) return 4;
  // The event loop has ended with code 0 and the server stopped cleanly.
  qorv::hand_off_update(state, true, env("QORV_E2E_DATA"));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--finish-desktop-update" || args[0] == "--remove-desktop-updates"))
    return qorv::run_entry(argc, argv);

  std::string line = std::string("started ") + STAND_IN_TAG + " recovery=" +
                     (std::getenv("QORV_RECOVERY_INSTALL") ? env("QORV_RECOVERY_INSTALL") : "unset");
  for (const auto& arg : args) line += " " + arg;
  record(line);

  const std::filesystem::path token = env("QORV_E2E_INSTALL_TOKEN");
  std::error_code error;
  if (!token.empty() && std::filesystem::remove(token, error)) return install_and_hand_off();
  return 0;
}
