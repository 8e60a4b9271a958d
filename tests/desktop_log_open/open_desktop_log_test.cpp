/*
 * Follows one opening of the desktop log from a line logged too early to the finished file. The
 * launch options carry both the data folder and the sending side of a channel, and the test checks
 * what arrives at the other end, the folder permissions and the order of the logged messages.
 */
#include <sstream>

#include <gtest/gtest.h>

#include "desktop_log.h"
#include "desktop_log_file.h"
#include "support/file_modes.h"
#include "support/temp_dir.h"

namespace qorv {
namespace {

// The program's own log is opened once per process, so this program holds this one test.
TEST(OpenDesktopLog, WritesHeldLinesThenTheStartLineAndSendsTheCopyFolder) {
  test::TempDir dir;
  // With this mask a plainly created folder would get 0755 (0777 without 022), so the 0700 found
  // below must have been set on purpose.
  test::ScopedUmask mask(022);
  log("before the folder is known");
  auto [sender, receiver] = CopyFolderChannel::make();
  LaunchOptions options;
  options.unpack_folder = std::move(sender);
  options.data_argument = DataArgument{dir / "data", {"--extra"}};

  auto resolved = open_desktop_log(options);
  ASSERT_TRUE(resolved.has_value()) << resolved.error();
  EXPECT_FALSE(options.unpack_folder) << "the sending side is released";
  EXPECT_EQ(receiver.receive(), dir / "data/cache/server");
  EXPECT_EQ(resolved->args, std::vector<std::string>{"--extra"});
  // The data folder and its log are the user's alone.
  EXPECT_EQ(test::permission_bits(dir / "data"), 0700);
  EXPECT_EQ(test::permission_bits(dir / "data/logs"), 0700);

  log("after");
  std::istringstream text(test::read_file(dir / "data/logs/desktop.log"));
  std::vector<std::string> messages;
  // Keeps what follows the first "] ", because the time and process id before it differ from run
  // to run.
  for (std::string line; std::getline(text, line);) messages.push_back(line.substr(line.find("] ") + 2));
  EXPECT_EQ(messages, (std::vector<std::string>{"before the folder is known",
                                                "Quorvane desktop 0.1.0 with data in " + (dir / "data").string() +
                                                    " (flag)",
                                                "after"}));
}

}  // namespace
}  // namespace qorv
