/*
 * Checks on plain values, with no server started, what a restart needs: the port to come back on,
 * the arguments that carry it, and the text shown when the server has ended unexpectedly.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "server/restart_plan.h"

namespace qorv {
namespace {

TEST(RestartPort, ExplicitPortElseTheSchemesDefault) {
  struct Case {
    std::string scheme;
    std::optional<std::uint16_t> port;
    std::optional<std::uint16_t> expected;
  };
  // A given port wins even where the scheme has no default: ftp with 21 gives 21, ftp alone gives
  // nothing.
  const Case cases[] = {
      {"http", 51234, 51234}, {"http", std::nullopt, 80},  {"https", std::nullopt, 443},
      {"https", 8443, 8443},  {"ftp", std::nullopt, std::nullopt}, {"ftp", 21, 21},
  };
  for (const Case& c : cases) EXPECT_EQ(restart_port(c.scheme, c.port), c.expected) << c.scheme;
}

TEST(RestartArguments, AppendThePortAfterTheFirstStartsArguments) {
  // The first start's --port 0 stays in place, so the restart counts on the server taking the last
  // --port it reads.
  const std::vector<std::string> first = {"--project", "/p/a.qorv", "--port", "0"};
  EXPECT_EQ(restart_arguments(first, 51234),
            (std::vector<std::string>{"--project", "/p/a.qorv", "--port", "0", "--port", "51234"}));
  EXPECT_EQ(restart_arguments(first, std::nullopt), first);
  EXPECT_EQ(restart_arguments({}, 80), (std::vector<std::string>{"--port", "80"}));
}

TEST(UnexpectedEndMessage, KeepsTheBlankLineWithoutOutput) {
  EXPECT_EQ(unexpected_end_message(""),
            "The Quorvane server stopped unexpectedly. Restart it to continue editing.\n\n");
  EXPECT_EQ(unexpected_end_message("panic: boom\nat line 3"),
            "The Quorvane server stopped unexpectedly. Restart it to continue editing.\n\npanic: boom\nat line 3");
}

}  // namespace
}  // namespace qorv
