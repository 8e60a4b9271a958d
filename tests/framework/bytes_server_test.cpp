// The loopback server of raw byte answers: once, only to the calling page's origin, whole, and
// not to be held up or filled by the connections of others.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <regex>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "framework/bytes_server.h"
#include "support/app_harness.h"
#include "support/loopback_pressure.h"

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

namespace qorv::framework {
namespace {

using namespace std::chrono_literals;
using test::connect_to_loopback;
using test::receive;
using test::send_all;

constexpr const char* page_origin = "http://127.0.0.1:4821";

// A GET of `path` as the page sends it, with a header field of `filler` bytes besides.
std::string request_for(const std::string& path, std::size_t filler = 0) {
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: " + page_origin + "\r\n";
  if (filler > 0) request += "X-Filler: " + std::string(filler, 'f') + "\r\n";
  return request + "\r\n";
}

std::vector<std::uint8_t> pattern_of(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = std::uint8_t(i * 31 + i / 1021);
  return bytes;
}

// Whoever names an answer's path first with its page's origin has used it up, however that
// reading ends; a reply that the server broke off leaves it for one more request only.
TEST(BytesServer, TheFirstRequestOfItsPageClaimsTheAnswer) {
  BytesServer server;
  struct Case {
    const char* reader;
    std::size_t reads;  // bytes of the reply read before the reader closes
  };
  for (const Case& c : {Case{"stops after 1 MiB", 1u << 20}, Case{"reads nothing", 0}, Case{"reads it whole", SIZE_MAX}}) {
    auto url = server.offer(pattern_of(4u << 20), page_origin);
    ASSERT_TRUE(url) << url.error();
    const Address address = split(*url);
    {
      platform::UniqueFd reader = connect_to_loopback(address.port);
      ASSERT_TRUE(reader && send_all(reader.get(), request_for(address.path)));
      if (c.reads > 0) EXPECT_GE(receive(reader.get(), c.reads).bytes.size(), std::min<std::size_t>(c.reads, 4u << 20));
      else std::this_thread::sleep_for(100ms);  // the request has arrived
    }
    auto again = get(address, address.path, page_origin);
    ASSERT_TRUE(again) << c.reader;
    EXPECT_EQ(again->status, 404) << c.reader;
  }

  // The answer grows while its first reply is on the way: that reply is broken off and the page
  // may ask once more; a reader that stops early then has used it up as well.
  constexpr std::size_t size = 4u << 20;
  auto stream = server.open_stream(size, page_origin);
  ASSERT_TRUE(stream) << stream.error();
  const Address address = split(stream->address);
  const std::vector<std::uint8_t> bytes = pattern_of(size + 1);
  std::copy_n(bytes.begin(), size / 2, stream->room.begin());
  BytesServer::filled(*stream->answer, size / 2);
  platform::UniqueFd first = connect_to_loopback(address.port);
  ASSERT_TRUE(first && send_all(first.get(), request_for(address.path)));
  EXPECT_GE(receive(first.get(), 1u << 20).bytes.size(), 1u << 20);
  BytesServer::finish_with(*stream->answer, bytes);
  const test::Received broken = receive(first.get());
  EXPECT_TRUE(broken.ended);
  EXPECT_LT(broken.bytes.size(), size);
  platform::UniqueFd second = connect_to_loopback(address.port);
  ASSERT_TRUE(second && send_all(second.get(), request_for(address.path)));
  const std::string started = receive(second.get(), 1u << 20).bytes;
  EXPECT_TRUE(started.starts_with("HTTP/1.1 200 ")) << started.substr(0, 200);
  EXPECT_NE(started.find("Content-Length: " + std::to_string(size + 1) + "\r\n"), std::string::npos);
  second.reset();
  auto third = get(address, address.path, page_origin);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->status, 404);
}

// Answers nobody fetched are freed when their time is up, without a request to the server.
TEST(BytesServer, ExpiredAnswersAreFreedWithoutAnotherRequest) {
  BytesServer server(300ms);
  std::vector<std::weak_ptr<BytesServer::Answer>> kept;
  for (int i = 0; i < 10; ++i) {
    auto stream = server.open_stream(50u << 20, page_origin);
    ASSERT_TRUE(stream) << stream.error();
    BytesServer::finish(*stream->answer);
    kept.push_back(stream->answer);
  }
  EXPECT_FALSE(kept.front().expired());
  EXPECT_TRUE(test::wait_until([&] { return std::ranges::all_of(kept, [](const auto& k) { return k.expired(); }); }, 5s));
}

// A request gets a few kilobytes and a few seconds to arrive whole; past either its connection
// is ended without a reply, and the answer it named stays for its page.
TEST(BytesServer, RequestsAreBoundedInSizeAndTime) {
  BytesServer server;
  const std::vector<std::uint8_t> bytes = pattern_of(1000);
  struct Case {
    std::size_t filler;
    bool answered;
  };
  for (const Case& c : {Case{7000, true}, Case{9000, false}, Case{1u << 20, false}}) {
    auto url = server.offer(bytes, page_origin);
    ASSERT_TRUE(url);
    const Address address = split(*url);
    platform::UniqueFd socket = connect_to_loopback(address.port);
    ASSERT_TRUE(socket);
    send_all(socket.get(), request_for(address.path, c.filler));
    const test::Received reply = receive(socket.get());
    EXPECT_TRUE(reply.ended) << c.filler;
    if (c.answered) {
      EXPECT_TRUE(reply.bytes.starts_with("HTTP/1.1 200 ")) << c.filler;
      EXPECT_TRUE(reply.bytes.ends_with(std::string(bytes.begin(), bytes.end()))) << c.filler;
    } else {
      EXPECT_EQ(reply.bytes, "") << c.filler;
      auto answer = get(address, address.path, page_origin);
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->status, 200) << c.filler;
    }
  }
  auto listening = server.offer({}, page_origin);
  ASSERT_TRUE(listening);
  const int port = split(*listening).port;

  // A header line without end is cut off early, whatever the socket buffers hold.
  test::EndlessHeader endless(port);
  EXPECT_TRUE(test::wait_until([&] { return endless.ended() >= 3; }, 20s)) << "sent " << endless.most_sent();
  EXPECT_LT(endless.most_sent(), 64u << 20);
  // A request sent one byte at a time is ended once its time is up.
  const auto started = std::chrono::steady_clock::now();
  test::SlowSenders slow(port, 1, 100ms);
  EXPECT_TRUE(test::wait_until([&] { return slow.ended() >= 1; }, 20s));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 12s);
}

// Connections of others that send nothing or crawl neither keep the page waiting nor pile up in
// the process.
TEST(BytesServer, OthersConnectionsNeitherHoldThePageUpNorPileUp) {
  BytesServer server;
  const std::vector<std::uint8_t> bytes = pattern_of(3u << 20);
  auto url = server.offer(bytes, page_origin);
  ASSERT_TRUE(url);
  const Address address = split(*url);
  const std::size_t before = test::open_files_of().value_or(0);

  // Many more than the server keeps; its descriptors count against this process's limit too.
  const std::size_t limit = test::raise_open_file_limit();
  test::SlowSenders slow(address.port, 6, 2s);
  std::vector<platform::UniqueFd> idle = test::idle_connections(address.port, 2000, 100);
  ASSERT_GE(idle.size(), std::min<std::size_t>(2000, limit / 2)) << "open-file limit " << limit;
  auto answer = get(address, address.path, page_origin);
  ASSERT_TRUE(answer) << httplib::to_string(answer.error());
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body.size(), bytes.size());

  // What the server holds: the descriptors of the process beyond those of this test's clients.
  const std::size_t now = test::open_files_of().value_or(SIZE_MAX);
  EXPECT_LE(now - before - idle.size(), 64u + 6u + 6u);
}


// A file read that takes longer than an answer's lifetime and then ends otherwise than announced:
// the page's one more request gets what the answer became, not "status 404".
TEST(BytesServer, AnAnswerBrokenOffLateWaitsAFreshLifetimeForThePagesRetry) {
  constexpr auto lifetime = 1s;
  BytesServer server(lifetime);
  constexpr std::size_t size = 2u << 20;
  struct Case {
    const char* end;
    void (*finish)(BytesServer::Answer&);
    int status;
    std::size_t body_size;
  };
  const Case cases[] = {
      {"failed", [](BytesServer::Answer& a) { BytesServer::fail(a, "The disk went away."); }, 422, 19},
      {"grew", [](BytesServer::Answer& a) { BytesServer::finish_with(a, std::vector<std::uint8_t>(size + 1, 7)); },
       200, size + 1},
  };
  for (const Case& c : cases) {
    auto stream = server.open_stream(size, page_origin);
    ASSERT_TRUE(stream) << stream.error();
    const Address address = split(stream->address);
    std::fill_n(stream->room.begin(), size / 2, std::uint8_t(1));
    BytesServer::filled(*stream->answer, size / 2);
    platform::UniqueFd first = connect_to_loopback(address.port);
    ASSERT_TRUE(first && send_all(first.get(), request_for(address.path)));
    EXPECT_GE(receive(first.get(), 256u << 10).bytes.size(), 256u << 10) << c.end;
    std::this_thread::sleep_for(lifetime + 500ms);  // the read goes on past the first lifetime

    c.finish(*stream->answer);
    const test::Received broken = receive(first.get());
    EXPECT_TRUE(broken.ended) << c.end;
    auto retry = get(address, address.path, page_origin);
    ASSERT_TRUE(retry) << c.end;
    EXPECT_EQ(retry->status, c.status) << c.end;
    EXPECT_EQ(retry->body.size(), c.body_size) << c.end;
    if (c.status == 422) {
      EXPECT_EQ(retry->body, "The disk went away.");
    }
  }
}

// This process's soft limit of open files lowered to the descriptors it has open now, so that the
// next one cannot be opened; the limit is put back on destruction.
class OpenFilesAtTheLimit {
 public:
  OpenFilesAtTheLimit() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    const int lowest_free = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(lowest_free);
    rlimit lowered = saved_;
    lowered.rlim_cur = rlim_t(lowest_free);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~OpenFilesAtTheLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  OpenFilesAtTheLimit(const OpenFilesAtTheLimit&) = delete;
  OpenFilesAtTheLimit& operator=(const OpenFilesAtTheLimit&) = delete;

 private:
  rlimit saved_{};
};

// A server that could not listen once (no descriptor left at its first answer) listens at a later
// answer, once descriptors are free again.
TEST(BytesServer, AServerThatCouldNotListenTriesAgainAtTheNextAnswer) {
  {
    // Another server's answers first: the undefined-behaviour checker tells an object's type the
    // first time it meets it with the help of a pipe, which it cannot open with no descriptor to
    // spare, and would then take the object for a broken one.
    BytesServer warm;
    ASSERT_TRUE(warm.offer({1}, page_origin));
    ASSERT_TRUE(warm.open_stream(1, page_origin));
  }
  BytesServer server;
  {
    OpenFilesAtTheLimit limit;
    auto refused = server.offer({1, 2, 3}, page_origin);
    ASSERT_FALSE(refused) << "listened with no descriptor to spare";
    EXPECT_NE(refused.error().find("(os error 24)"), std::string::npos) << refused.error();
    auto stream = server.open_stream(3, page_origin);
    EXPECT_FALSE(stream) << "listened with no descriptor to spare";
  }
  auto url = server.offer({1, 2, 3}, page_origin);
  ASSERT_TRUE(url) << url.error();
  const Address address = split(*url);
  auto answer = get(address, address.path, page_origin);
  ASSERT_TRUE(answer) << httplib::to_string(answer.error());
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, std::string("\x01\x02\x03"));
  auto stream = server.open_stream(2, page_origin);
  ASSERT_TRUE(stream) << stream.error();
  EXPECT_EQ(split(stream->address).port, address.port);
}

}  // namespace
}  // namespace qorv::framework
