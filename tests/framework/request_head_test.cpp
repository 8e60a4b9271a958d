// The request head as the server of raw byte answers reads it: up to its bound and not a byte
// past, with one Origin field or none that counts, and lines as HTTP/1.1 writes them.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "framework/request_head.h"

namespace qorv::framework {
namespace {

using Progress = RequestHeadReader::Progress;

constexpr std::size_t limit = 8 * 1024;
constexpr std::string_view request_line = "GET /0123456789abcdef0123456789abcdef HTTP/1.1\r\n";

std::string_view name_of(Progress progress) {
  switch (progress) {
    case Progress::incomplete: return "incomplete";
    case Progress::complete: return "complete";
    case Progress::too_large: return "too large";
    case Progress::malformed: return "malformed";
  }
  return "?";
}

// A head of exactly `size` bytes: the request line, an Origin field, and a filler field.
std::string head_of_size(std::size_t size) {
  const std::string start = std::string(request_line) + "Origin: http://127.0.0.1:4821\r\nX-Filler: ";
  const std::string end = "\r\n\r\n";
  return start + std::string(size - start.size() - end.size(), 'f') + end;
}

// What the reader makes of `bytes`, given all at once or one byte at a time.
Progress read(RequestHeadReader& reader, const std::string& bytes, bool bytewise) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  if (!bytewise) return reader.take(std::span(data, std::min(bytes.size(), reader.room())));
  Progress progress = Progress::incomplete;
  for (std::size_t i = 0; i < bytes.size() && progress == Progress::incomplete && reader.room() > 0; ++i)
    progress = reader.take(std::span(data + i, 1));
  return progress;
}

TEST(RequestHeadReader, ReadsOnlyHeadsWithinTheBoundAndWithOneClearOrigin) {
  struct Case {
    const char* what;
    std::string bytes;
    Progress progress;
    std::optional<std::string> origin = std::nullopt;  // when complete
  };
  const std::string page = "http://127.0.0.1:4821";
  const std::string line(request_line);
  const Case cases[] = {
      {"at the bound", head_of_size(limit), Progress::complete, page},
      {"one byte past the bound", head_of_size(limit + 1), Progress::too_large},
      {"no empty line within the bound", line + "X-Filler: " + std::string(limit, 'f'), Progress::too_large},
      {"bytes after the head", line + "Origin: " + page + "\r\n\r\nGET / HTTP/1.1\r\nOrigin: x\r\n\r\n",
       Progress::complete, page},
      {"the origin's name in any case, blanks around its value", line + "oRiGiN: \t" + page + " \r\n\r\n",
       Progress::complete, page},
      {"no Origin", line + "Host: 127.0.0.1\r\n\r\n", Progress::complete, std::nullopt},
      {"an empty Origin", line + "Origin:\r\n\r\n", Progress::complete, ""},
      // Which of two would count is not for the server to guess.
      {"two Origins, the page's last", line + "Origin: null\r\nOrigin: " + page + "\r\n\r\n", Progress::malformed},
      {"two Origins, the page's first", line + "Origin: " + page + "\r\norigin: null\r\n\r\n", Progress::malformed},
      {"the same Origin twice", line + "Origin: " + page + "\r\nOrigin: " + page + "\r\n\r\n", Progress::malformed},
      // A line ends with CR LF, and only there.
      {"bare LF throughout", "GET /x HTTP/1.1\nOrigin: " + page + "\n\n", Progress::malformed},
      {"bare LF hiding a field", line + "Host: 127.0.0.1\nOrigin: " + page + "\r\n\r\n", Progress::malformed},
      {"bare LF after the request line", "GET /x HTTP/1.1\nOrigin: " + page + "\r\n\r\n", Progress::malformed},
      {"bare CR in a field", line + "Host: 127.0.0.1\rOrigin: " + page + "\r\n\r\n", Progress::malformed},
      // A field continued on the next line (obs-fold) is no field of HTTP/1.1.
      {"obs-fold of the origin", line + "Origin: http://127.0.0.1\r\n :4821\r\n\r\n", Progress::malformed},
      {"obs-fold by a tab", line + "X-A: a\r\n\tOrigin: " + page + "\r\n\r\n", Progress::malformed},
      {"obs-fold of the request line", line + " Origin: " + page + "\r\n\r\n", Progress::malformed},
      {"blank before the colon", line + "Origin : " + page + "\r\n\r\n", Progress::malformed},
      {"no colon", line + "Origin " + page + "\r\n\r\n", Progress::malformed},
      {"no version", "GET /x\r\nOrigin: " + page + "\r\n\r\n", Progress::malformed},
      {"another protocol", "GET /x HTTP/2.0\r\n\r\n", Progress::malformed},
      {"still arriving", line + "Origin: " + page + "\r\n", Progress::incomplete},
  };
  for (const Case& c : cases) {
    for (bool bytewise : {false, true}) {
      RequestHeadReader reader(limit);
      const Progress progress = read(reader, c.bytes, bytewise);
      EXPECT_EQ(name_of(progress), name_of(c.progress)) << c.what << (bytewise ? ", one byte at a time" : "");
      if (progress != Progress::complete || c.progress != Progress::complete) continue;
      EXPECT_EQ(reader.head().method, "GET") << c.what;
      EXPECT_EQ(reader.head().origin, c.origin) << c.what << (bytewise ? ", one byte at a time" : "");
    }
  }
}

}  // namespace
}  // namespace qorv::framework
