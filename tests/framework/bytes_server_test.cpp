// The loopback server of raw byte answers: once, only to the calling page's origin, whole.
#include <gtest/gtest.h>
#include <httplib.h>

#include <regex>
#include <thread>

#include "framework/bytes_server.h"

namespace qorv::framework {
namespace {

// An answer's URL in pieces, because the client takes host and port apart from the path.
struct Address {
  std::string host;
  int port = 0;
  std::string path;
};

// Takes the URL apart and at the same time checks its form: the loopback address, a port and a
// path of 32 lower-case hex digits. On a mismatch the failure is recorded and an empty address
// returned, since std::stoi would throw on the unmatched port.
Address split(const std::string& url) {
  std::smatch parts;
  EXPECT_TRUE(std::regex_match(url, parts, std::regex(R"(http://(127\.0\.0\.1):(\d+)(/[0-9a-f]{32}))"))) << url;
  if (parts.empty()) return {};
  return {parts[1], std::stoi(parts[2]), parts[3]};
}

// A null origin sends no Origin header at all, which is a different case from the text "null" that
// browsers send for opaque origins.
httplib::Result get(const Address& address, const std::string& path, const char* origin) {
  httplib::Client client(address.host, address.port);
  httplib::Headers headers;
  if (origin != nullptr) headers.emplace("Origin", origin);
  return client.Get(path, headers);
}

TEST(BytesServer, AnAnswerGoesOnceToItsPagesOriginOnly) {
  BytesServer server;
  std::vector<std::uint8_t> bytes(3 * 1024 * 1024 + 17);
  // i * 13 alone repeats every 256 bytes, so all 4 KiB blocks would look alike. Adding i / 4096
  // shifts them: byte 0 is 0 and byte 4096 is 1, so a lost, repeated or swapped neighbouring block
  // shows up in the comparison.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(i * 13 + i / 4096);
  auto url = server.offer(bytes, "http://127.0.0.1:4821");
  ASSERT_TRUE(url) << url.error();
  const Address address = split(*url);

  // Other pages (and requests without an origin) get nothing and leave the answer in place.
  for (const char* origin : {static_cast<const char*>(nullptr), "http://127.0.0.1:4822", "null", "qorv://localhost"}) {
    auto refused = get(address, address.path, origin);
    // The result is true once an HTTP reply has arrived, whatever its status, so a refusal is told
    // apart from a failed connection.
    ASSERT_TRUE(refused) << httplib::to_string(refused.error());
    EXPECT_EQ(refused->status, 403) << (origin ? origin : "no origin");
    EXPECT_FALSE(refused->has_header("Access-Control-Allow-Origin"));
  }

  auto answer = get(address, address.path, "http://127.0.0.1:4821");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->get_header_value("Access-Control-Allow-Origin"), "http://127.0.0.1:4821");
  EXPECT_EQ(answer->get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(answer->get_header_value("Content-Type"), "application/octet-stream");
  ASSERT_EQ(answer->body.size(), bytes.size());
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), reinterpret_cast<const std::uint8_t*>(answer->body.data())));

  // The successful request used the answer up, so its address is now as unknown as one never given
  // out. The refused requests before it did not count.
  auto again = get(address, address.path, "http://127.0.0.1:4821");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 404);
}

TEST(BytesServer, EachAnswerHasItsOwnUnguessableAddressOnOneServer) {
  BytesServer server;
  auto first = server.offer({1, 2, 3}, "qorv://localhost");
  // An answer without bytes is still an answer: it must come as 200 with an empty body, not as
  // 404.
  auto second = server.offer({}, "qorv://localhost");
  ASSERT_TRUE(first && second);
  const Address a = split(*first), b = split(*second);
  // The same port shows that both answers are served by one listener; only the path tells them
  // apart.
  EXPECT_EQ(a.port, b.port);
  EXPECT_NE(a.path, b.path);

  auto empty = get(b, b.path, "qorv://localhost");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 200);
  EXPECT_EQ(empty->body, "");
  // A well-formed but unknown path, the root, a path that is too long and one cut short. None of
  // them may match or use up the first answer, which is fetched after the loop.
  for (const std::string& path : {std::string("/") + std::string(32, '0'), std::string("/"), a.path + "/x",
                                 a.path.substr(0, 20)}) {
    auto missing = get(a, path, "qorv://localhost");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404) << path;
  }
  auto answer = get(a, a.path, "qorv://localhost");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, std::string("\x01\x02\x03"));
}

}  // namespace
}  // namespace qorv::framework

namespace qorv::framework {
namespace {

// A streamed answer's last byte waits for the producer: an answer that turns out longer breaks
// the reply off, and the page's second request gets the whole other answer.
TEST(BytesServer, AStreamHoldsItsLastByteUntilItIsComplete) {
  BytesServer server;
  // 4 is the expected length. The producer writes into the stream's room and reports progress
  // through its answer.
  auto stream = server.open_stream(4, "http://127.0.0.1:4821");
  ASSERT_TRUE(stream) << stream.error();
  const Address address = split(stream->address);
  std::copy_n("abcd", 4, stream->room.begin());
  BytesServer::filled(*stream->answer, 4);
  // The request below starts while the producer still sleeps, so the reply is already under way
  // with a length of four when the answer turns out to have five bytes.
  std::thread producer([answer = stream->answer] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    BytesServer::finish_with(*answer, {'a', 'b', 'c', 'd', 'e'});
  });
  auto broken = get(address, address.path, "http://127.0.0.1:4821");
  producer.join();
  // How the broken reply looks is left open, be it a transport error or a short body; only a
  // complete "abcd" with status 200 would be wrong.
  EXPECT_FALSE(broken && broken->status == 200 && broken->body == "abcd") << "sent before it was complete";
  auto whole = get(address, address.path, "http://127.0.0.1:4821");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, "abcde");
  auto used_up = get(address, address.path, "http://127.0.0.1:4821");
  ASSERT_TRUE(used_up);
  EXPECT_EQ(used_up->status, 404);

  auto failing = server.open_stream(2, "http://127.0.0.1:4821");
  ASSERT_TRUE(failing);
  // The failure is set before any request, so the reply can still carry its own status, 422, with
  // the message as body. The origin header has to be there too, or the page could not read the
  // message.
  BytesServer::fail(*failing->answer, "The disk went away.");
  BytesServer::finish(*failing->answer);  // too late: the failure stands
  auto failed = get(address, split(failing->address).path, "http://127.0.0.1:4821");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 422);
  EXPECT_EQ(failed->body, "The disk went away.");
  EXPECT_EQ(failed->get_header_value("Access-Control-Allow-Origin"), "http://127.0.0.1:4821");
}

}  // namespace
}  // namespace qorv::framework
