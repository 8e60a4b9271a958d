#include <gtest/gtest.h>

#include "desktop_log_state.h"

namespace qorv {
namespace {

struct LineCase {
  std::uint64_t nanos;
  std::string message;
  std::string line;
};

TEST(LogLineFormat, UtcTimeProcessIdAndTrimmedMessage) {
  const std::vector<LineCase> cases = {
      {0, "hello", "1970-01-01T00:00:00.000Z [42] hello\n"},
      // Leap day; milliseconds are truncated, not rounded.
      {951'782'400'123'999'999ull, "leap", "2000-02-29T00:00:00.123Z [42] leap\n"},
      {1'709'251'199'999'999'999ull, "end of day", "2024-02-29T23:59:59.999Z [42] end of day\n"},
      {4'102'444'800'000'000'000ull, "far", "2100-01-01T00:00:00.000Z [42] far\n"},
      // Trailing white space, including line feeds and a no-break space, is removed.
      {0, "text \t\r\n\n", "1970-01-01T00:00:00.000Z [42] text\n"},
      {0, "nbsp\xC2\xA0", "1970-01-01T00:00:00.000Z [42] nbsp\n"},
      {0, "  lead kept", "1970-01-01T00:00:00.000Z [42]   lead kept\n"},
      {0, "inner\nline", "1970-01-01T00:00:00.000Z [42] inner\nline\n"},
      {0, "", "1970-01-01T00:00:00.000Z [42] \n"},
      // The file stays UTF-8: ill-formed bytes are replaced.
      {0, "bad \xFF byte", "1970-01-01T00:00:00.000Z [42] bad \xEF\xBF\xBD byte\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_log_line(c.nanos, 42, c.message), c.line);
  }
}

}  // namespace
}  // namespace qorv
