/*
 * Runs the update check against a loopback HTTPS feed and checks its answers, its error texts, the
 * cached release and the requests the feed saw. A test publishes a signed manifest or installs a
 * handler, may change the build or the fetch settings, and then starts a check on the fixture's
 * shared state. check_update gives the answer as JSON text, with "null" for no update, while
 * run_check_update is used where success or the error is enough. The final test stands apart from
 * the fixture and calls the fetch functions directly.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "app/updates/manifest_signature.h"
#include "app/updates/pending_update.h"
#include "feed_fixture.h"
#include "listening_socket.h"

namespace qorv::test {
namespace {

using namespace std::chrono_literals;

// Gives these tests their own suite name; the feed, signer, build, config and state they use come
// from FeedTest.
class UpdateCheck : public FeedTest {};

TEST_F(UpdateCheck, OffersANewerSignedBuildAndCachesIt) {
  std::string manifest = manifest_text();
  publish(manifest);
  std::string cache_control;
  // Takes over the manifest path from publish in order to see the request header. The signature
  // that publish put on the feed stays in place.
  feed->handle(manifest_path(), [&](const httplib::Request& request, httplib::Response& response) {
    cache_control = request.get_header_value("Cache-Control");
    response.set_content(manifest, "application/json");
  });
  auto answer = check_update(state, config);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, R"({"commit":"2222222","sha256":")" + sha256_hex_of(full_build) + R"(","size":15})");
  EXPECT_TRUE(release_cached());
  EXPECT_EQ(cache_control, "no-cache");
  // The manifest has to come first, because the signature's path depends on its content. The exact
  // list also shows that a check downloads no build.
  EXPECT_EQ(feed->requests(), (std::vector<std::string>{manifest_path(), signature_path(manifest)}));
}

TEST_F(UpdateCheck, RefusesManifestsWhoseSignatureDoesNotHold) {
  std::string manifest = manifest_text();
  TestSigner stranger;
  std::string good = signer.sign(manifest);
  std::string high_s = good;
  // S + L: the same point equation for verifiers that reduce S, refused by the strict form.
  static const unsigned char kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                           0xa2, 0xde, 0xf9, 0xde, 0x14, 0, 0, 0, 0, 0, 0, 0, 0,
                                           0, 0, 0, 0, 0, 0, 0, 0x10};
  // An Ed25519 signature is 32 bytes of R and then 32 bytes of S, lowest byte first, so S starts
  // at index 32. The order is added byte by byte with a carry: 0xff + 0xed = 0x1ec stores 0xec and
  // carries 1. A reduced S is below L, so the sum stays below 2L, fits in the 32 bytes and leaves
  // no carry at the end.
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    unsigned sum = static_cast<unsigned char>(high_s[32 + i]) + kOrder[i] + carry;
    high_s[32 + i] = static_cast<char>(sum & 0xff);
    carry = sum >> 8;
  }
  struct Case {
    const char* label;
    std::string signature;
  };
  const Case cases[] = {
      {"other key", stranger.sign(manifest)},
      {"S not reduced", high_s},
      {"63 bytes", good.substr(0, 63)},
      {"flipped bit", [&] {
         // Byte 5 lies in R, so S stays as it was signed.
         std::string s = good;
         s[5] ^= 1;
         return s;
       }()},
  };
  for (const auto& c : cases) {
    // A successful check first: a failing one must leave no release behind.
    publish(manifest);
    ASSERT_TRUE(run_check_update(state, config));
    ASSERT_TRUE(release_cached());
    // The manifest stays byte for byte the same, so the signature alone can cause the refusal.
    publish_manifest(*feed, kFeedName, manifest, c.signature);
    auto answer = run_check_update(state, config);
    ASSERT_FALSE(answer) << c.label;
    EXPECT_EQ(answer.error(), "Invalid update manifest signature.") << c.label;
    EXPECT_FALSE(release_cached()) << c.label;
  }
}

TEST_F(UpdateCheck, SmallOrderKeyAndNonceAreRefused) {
  // Identity point as key and as R with S = 0 satisfies the plain equation for any message.
  std::array<std::uint8_t, 32> identity{};
  // The identity point is encoded as y = 1, lowest byte first: a 1 and then 31 zeros. The
  // signature below repeats that as R and leaves its second half, S, at 0.
  identity[0] = 1;
  std::string signature(64, '\0');
  signature[0] = 1;
  EXPECT_FALSE(verify_manifest_signature(identity, signature, "any manifest"));
  // The direct call above tests the verifier alone; from here the same key and signature go
  // through a whole check.
  build.public_key = identity;
  publish_manifest(*feed, kFeedName, manifest_text(), signature);
  auto answer = run_check_update(state, config);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Invalid update manifest signature.");
}

TEST_F(UpdateCheck, AChangedByteIsLookedUpUnderItsOwnDigest) {
  std::string manifest = manifest_text();
  // The added space leaves the JSON content as it was but changes the digest, and with it the path
  // where the signature is looked up.
  std::string changed = manifest + " ";
  std::string old_signature = signer.sign(manifest);
  publish_manifest(*feed, kFeedName, manifest, old_signature);
  // Replaces the manifest alone. Its signature is still served under the old digest, so the lookup
  // for the changed text ends in a 404.
  feed->serve(manifest_path(), changed);
  auto missing = run_check_update(state, config);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "http status: 404");
  EXPECT_EQ(feed->request_count(signature_path(changed)), 1);

  // The old signature placed under the new digest still fails.
  feed->serve(signature_path(changed), old_signature);
  auto forged = run_check_update(state, config);
  ASSERT_FALSE(forged);
  EXPECT_EQ(forged.error(), "Invalid update manifest signature.");
  EXPECT_FALSE(release_cached());
}

TEST_F(UpdateCheck, RollbacksAndForeignNamesOfferNothing) {
  struct Case {
    const char* label;
    std::string manifest;
    std::optional<std::string> error;  // none: answered null
  };
  // The first three are valid manifests that offer nothing: an equal timestamp is not newer, and a
  // later one, 5000, does not help when the commit is the installed one. The others are refused
  // with an error although their signatures hold. The NUL case passes the length 9 because a
  // string built from the bare literal would end at the NUL and append nothing.
  const Case cases[] = {
      {"older", manifest_text(999), std::nullopt},
      {"same time", manifest_text(1000), std::nullopt},
      {"same commit", manifest_text(5000, "1111111"), std::nullopt},
      {"other product", manifest_text(2000, "2222222", "quorvane-desktop-windows-x64.exe"), "Invalid update manifest."},
      {"not a manifest", "[1,2]", "invalid type: integer `1`, expected a string at line 1 column 2"},
      // The signature covers every byte, so it holds for these too; the reader refuses them.
      {"signed, bytes after a NUL", manifest_text() + std::string("\0 garbage", 9),
       "syntax error while parsing value - unexpected NUL byte; expected end of input at line 1 column " +
           std::to_string(manifest_text().size() + 1)},
      {"signed, byte-order mark", "\xEF\xBB\xBF" + manifest_text(),
       "syntax error while parsing value - unexpected byte-order mark; expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    publish(c.manifest);
    auto answer = check_update(state, config);
    // Having nothing to offer is a success with the answer "null", not an error. Both outcomes
    // must leave no release cached.
    if (c.error) {
      ASSERT_FALSE(answer) << c.label;
      EXPECT_EQ(answer.error(), *c.error) << c.label;
    } else {
      ASSERT_TRUE(answer) << c.label << ": " << answer.error();
      EXPECT_EQ(*answer, "null") << c.label;
    }
    EXPECT_FALSE(release_cached()) << c.label;
  }
}

TEST_F(UpdateCheck, BodiesOverTheirLimitsAreRefused) {
  std::string manifest = manifest_text();
  // Spaces after the JSON value are allowed, so this manifest stays valid at exactly
  // kManifestLimit bytes. One space more must be refused, which pins the limit from both sides.
  std::string padded = manifest + std::string(kManifestLimit - manifest.size(), ' ');
  publish(padded);
  EXPECT_TRUE(run_check_update(state, config));

  publish(padded + " ");
  auto too_long = run_check_update(state, config);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), "the response body is larger than request limit: 16384");

  // A signature has 64 bytes, so the added character makes 65 and trips the signature's own limit
  // before any verification.
  publish_manifest(*feed, kFeedName, manifest, signer.sign(manifest) + "x");
  auto long_signature = run_check_update(state, config);
  ASSERT_FALSE(long_signature);
  EXPECT_EQ(long_signature.error(), "the response body is larger than request limit: 64");

  // A feed that never stops sending is cut off at the limit.
  feed->handle(manifest_path(), [](const httplib::Request&, httplib::Response& response) {
    // A chunked body announces no length, so the client has to count what it receives. Blocks of
    // 4096 bytes reach 16384 after four, and the fifth goes over.
    response.set_chunked_content_provider("application/json", [](std::size_t, httplib::DataSink& sink) {
      static const std::string block(4096, ' ');
      return sink.write(block.data(), block.size());
    });
  });
  auto endless = run_check_update(state, config);
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error(), "the response body is larger than request limit: 16384");
  EXPECT_FALSE(release_cached());
}

TEST_F(UpdateCheck, StatusesOtherThan200AreFailuresAndRedirectsAreNotFollowed) {
  struct Case {
    int status;
    std::string error;
  };
  // Statuses from 400 up read "http status: N", while the lower ones here are named with their
  // reason phrase. The 204 shows that a success status other than 200 is a failure too.
  const Case cases[] = {
      {404, "http status: 404"},
      {503, "http status: 503"},
      {204, "Update server returned 204 No Content"},
      {301, "Update server returned 301 Moved Permanently"},
      {302, "Update server returned 302 Found"},
  };
  for (const auto& c : cases) {
    feed->handle(manifest_path(), [&](const httplib::Request&, httplib::Response& response) {
      response.status = c.status;
      // Gives the client somewhere to go, so the count of 0 for /elsewhere below means that it
      // chose not to follow.
      if (c.status / 100 == 3) response.set_header("Location", "/elsewhere");
    });
    auto answer = run_check_update(state, config);
    ASSERT_FALSE(answer) << c.status;
    EXPECT_EQ(answer.error(), c.error);
  }
  EXPECT_EQ(feed->request_count("/elsewhere"), 0);
}

TEST_F(UpdateCheck, OnlyHttpsOriginsWithATrustedCertificateAreAsked) {
  build.origin = "http://127.0.0.1:" + std::to_string(feed->port());
  auto plain = run_check_update(state, config);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), "configured for https only: " + build.origin + "/updates/" + kFeedName + ".json");
  EXPECT_TRUE(feed->requests().empty());

  build.origin = feed->origin();
  publish(manifest_text());
  TempDir other;
  TestPki stranger = TestPki::create(other / "pki", "Some other CA");
  // The feed's certificate was not issued by this CA, so the connection fails in the TLS handshake
  // and the feed logs no request.
  config.fetch.extra_ca_file = stranger.ca_file;
  auto untrusted = run_check_update(state, config);
  ASSERT_FALSE(untrusted);
  EXPECT_NE(untrusted.error().find("certificate"), std::string::npos) << untrusted.error();
  EXPECT_TRUE(feed->requests().empty());
}

TEST_F(UpdateCheck, TheEnvironmentCanNeitherAddTrustNorAProxy) {
  publish(manifest_text());
  // With the extra CA gone, the variables set below are the one remaining way for the test CA to
  // become trusted.
  config.fetch.extra_ca_file.clear();
  std::string ca = pki.ca_file.string();
  std::string ca_dir = pki.ca_file.parent_path().string();
  ScopedEnv cert_file("SSL_CERT_FILE", ca.c_str());
  ScopedEnv cert_dir("SSL_CERT_DIR", ca_dir.c_str());
  ScopedEnv bundle("CURL_CA_BUNDLE", ca.c_str());
  auto untrusted = run_check_update(state, config);
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(feed->requests().empty()) << "the test CA was trusted through the environment";

  // A proxy in the environment is not used: the request still reaches the feed directly.
  config.fetch.extra_ca_file = pki.ca_file;
  // A client that honoured either variable would connect to port 9 instead of the feed, and the
  // check would fail.
  ScopedEnv https_proxy("https_proxy", "http://127.0.0.1:9");
  ScopedEnv all_proxy("ALL_PROXY", "http://127.0.0.1:9");
  auto direct = run_check_update(state, config);
  EXPECT_TRUE(direct) << direct.error();
}

TEST_F(UpdateCheck, StallingFeedsEndAtEachPhasesTimeOut) {
  // The short limits let each case run into a different one. The trickling body sends a byte about
  // every 100 ms, which stays under the 300 ms limits, so it takes the 1500 ms limit on the whole
  // request to end it.
  config.fetch.timeouts = {300ms, 300ms, 300ms, 1500ms};
  struct Case {
    const char* label;
    HttpsFeed::Handler handler;
    std::string error;
  };
  HttpsFeed* f = feed.get();
  const Case cases[] = {
      {"no response head",
       [f](const httplib::Request&, httplib::Response& response) {
         // Holds back even the status line, so the wait ends before there is a response to read.
         f->stall(5s);
         response.set_content("{}", "application/json");
       },
       "timeout: receive response"},
      {"body stops",
       [f](const httplib::Request&, httplib::Response& response) {
         response.set_chunked_content_provider("application/json", [f](std::size_t offset, httplib::DataSink& sink) {
           // The first byte goes out at once, which completes the response head; the silence after
           // it then counts against reading the body.
           if (offset > 0) f->stall(5s);
           return sink.write("{", 1);
         });
       },
       "timeout: per read"},
      {"body trickles",
       [f](const httplib::Request&, httplib::Response& response) {
         response.set_chunked_content_provider("application/json", [f](std::size_t, httplib::DataSink& sink) {
           f->stall(100ms);
           return sink.write(" ", 1);
         });
       },
       "timeout: global"},
  };
  for (const auto& c : cases) {
    feed->handle(manifest_path(), c.handler);
    auto started = std::chrono::steady_clock::now();
    auto answer = run_check_update(state, config);
    ASSERT_FALSE(answer) << c.label;
    EXPECT_EQ(answer.error(), c.error) << c.label;
    // Below the 5 s stall, so a check that sat the stall out instead of timing out would fail
    // here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s) << c.label;
  }
}

TEST_F(UpdateCheck, AServerThatNeverAnswersTheHandshakeTimesOutConnecting) {
  // Port 0 lets the system pick a free port. The kernel completes the TCP connection from the
  // listen backlog although nothing calls accept, so the client gets as far as the TLS handshake
  // and waits there. The expected error shows that the connect limit covers the handshake as well.
  const auto bound = listening::listen_tcp("127.0.0.1", 0, 4);
  ASSERT_TRUE(bound) << bound.error().reason;
  const int listener = *bound;
  build.origin = "https://127.0.0.1:" + std::to_string(listening::local_port(listener));
  config.fetch.timeouts.connect = 300ms;
  auto answer = run_check_update(state, config);
  ::close(listener);
  // Asserted after the close, because a failing ASSERT returns at once and would leave the socket
  // open.
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "timeout: connect");
}

TEST_F(UpdateCheck, ASecondCheckWhileOneRunsIsBusyAtOnce) {
  std::string manifest = manifest_text();
  publish(manifest);
  // `arrived` tells the test that the first check has reached the feed, and `go` lets that check
  // finish. Together they make the overlap certain without relying on sleeps.
  std::promise<void> arrived;
  std::promise<void> go;
  // A shared_future can be copied into the handler; a plain future can only be moved.
  auto go_future = go.get_future().share();
  feed->handle(manifest_path(), [&, go_future](const httplib::Request&, httplib::Response& response) {
    arrived.set_value();
    // Bounded, so a test that fails before it sets `go` still ends.
    go_future.wait_for(10s);
    response.set_content(manifest, "application/json");
  });
  auto first = std::async(std::launch::async, [&] { return check_update(state, config); });
  ASSERT_EQ(arrived.get_future().wait_for(10s), std::future_status::ready);
  auto second = check_update(state, config);
  // Released before the asserts, so that a failure there does not leave the first check waiting.
  // The second answer is already in by now, which shows that it did not wait for the first.
  go.set_value();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Update in progress.");
  auto first_answer = first.get();
  EXPECT_TRUE(first_answer) << first_answer.error();
  // The count of 1 shows that the busy check sent no request of its own.
  EXPECT_EQ(feed->request_count(manifest_path()), 1);
}

TEST_F(UpdateCheck, StateDecidesBeforeAnyRequest) {
  {
    // The inner block frees the lock before the check starts; were it still held, the check would
    // meet a busy state and not the staged update.
    auto lock = state.try_lock();
    ASSERT_TRUE(lock);
    // An empty PendingUpdate will do, as its presence alone decides the answer.
    lock->pending() = std::make_shared<PendingUpdate>();
  }
  auto staged = check_update(state, config);
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error(), "Restart to use the installed update.");
  // Without this the next check would be refused for the staged update again and not reach the
  // build question.
  state.try_lock()->pending().reset();

  config.build = [] { return std::optional<Build>(); };
  auto no_feed = check_update(state, config);
  ASSERT_FALSE(no_feed);
  EXPECT_EQ(no_feed.error(), "This build has no update feed.");
  EXPECT_TRUE(feed->requests().empty());

  // A check that ends abnormally leaves the state busy for good.
  config.build = []() -> std::optional<Build> { throw std::runtime_error("broken record"); };
  // The exception does not escape check_update; its message comes back inside the error text.
  auto broken = check_update(state, config);
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().find("broken record"), std::string::npos);
  // The throwing config is still in place, yet the answer is now the busy one: the state is looked
  // at before the build is asked for.
  auto after = check_update(state, config);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), "Update in progress.");
}

}  // namespace
}  // namespace qorv::test

namespace qorv::test {
namespace {

// Runs in every build: only a build made with QORV_TEST_CA_TRUST lets a caller add a CA.
TEST(UpdateClientTrust, AnExtraCaFileCountsOnlyInTestCaBuilds) {
  TempDir dir;
  TestPki pki = TestPki::create(dir / "pki");
  HttpsFeed feed(pki);
  feed.serve("/updates/x.json", "{}");
  FetchOptions options;
  options.extra_ca_file = pki.ca_file;
  auto body = fetch_update_url(feed.origin() + "/updates/x.json", true, options);
  // The client itself says which kind of build this is, so the test has a definite expectation in
  // both.
  if (update_client_accepts_test_ca()) {
    ASSERT_TRUE(body) << body.error();
    auto text = read_body_limited(*body, 100);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "{}");
  } else {
    ASSERT_FALSE(body);
    // Without trust in the CA the handshake fails, so no HTTP request reaches the feed.
    EXPECT_TRUE(feed.requests().empty());
  }
}

}  // namespace
}  // namespace qorv::test
