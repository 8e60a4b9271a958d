/*
 * Lets a test publish signed update manifests on a local server and point the update client at
 * them. SetUp starts the feed before it fills in the rest, since the build's origin is known only
 * then. A test makes its text with manifest_text, and publish signs exactly that text and serves
 * both. The client reads `build` through a lambda, so a test may change it after SetUp.
 */
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <memory>
#include <string>

#include "app/updates/build_record.h"
#include "app/updates/update_check.h"
#include "app/updates/update_fetch.h"
#include "app/updates/update_state.h"
#include "support/https_feed.h"
#include "support/temp_dir.h"

namespace qorv::test {

inline const std::string kFeedName = "quorvane-desktop-linux-x64";

// A loopback HTTPS feed trusted through the test CA, a signing key, and a build that points at
// both. Time-outs are short so stalling feeds end the tests quickly.
class FeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp before the feed exists, and the test body does not run, so tests
    // may use `feed` without checking it.
    if (!update_client_accepts_test_ca()) {
      GTEST_SKIP() << "the update client trusts the loopback test CA only in builds with -DQORV_TEST_CA_TRUST=ON";
    }
    pki = TestPki::create(dir / "pki");
    feed = std::make_unique<HttpsFeed>(pki);
    build.origin = feed->origin();
    build.name = kFeedName;
    build.commit = "1111111";
    build.timestamp = 1000;
    build.public_key = signer.public_key;
    config.build = [this] { return std::optional<Build>(build); };
    config.running_executable = [this] { return std::optional<std::filesystem::path>(dir / "installed"); };
    config.fetch.extra_ca_file = pki.ca_file;
    config.fetch.timeouts = {std::chrono::seconds(10), std::chrono::seconds(10), std::chrono::seconds(10),
                             std::chrono::seconds(20)};
  }

  std::string manifest_text(std::uint64_t timestamp = 2000, const std::string& commit = "2222222",
                            const std::string& name = kFeedName, const std::string& extra = "") const {
    // Size and digest come from `full_build` at the time of the call, so change that first.
    // `extra` is pasted before the closing brace and must start with a comma when it is not empty.
    return "{\"name\":\"" + name + "\",\"timestamp\":" + std::to_string(timestamp) + ",\"commit\":\"" + commit +
           "\",\"size\":" + std::to_string(full_build.size()) + ",\"sha256\":\"" + sha256_hex_of(full_build) + "\"" +
           extra + "}";
  }
  void publish(const std::string& manifest) { publish_manifest(*feed, kFeedName, manifest, signer.sign(manifest)); }
  std::string manifest_path() const { return "/updates/" + kFeedName + ".json"; }
  // The folder is the digest of the manifest text, so a changed byte in the manifest moves its
  // signature to another path.
  std::string signature_path(const std::string& manifest) const {
    return "/updates/" + sha256_hex_of(manifest) + "/" + kFeedName + ".json.sig";
  }
  // Also false while the lock is held elsewhere, so drop a lock of your own before asking.
  bool release_cached() {
    auto lock = state.try_lock();
    return lock && lock->release().has_value();
  }

  // Declared before the feed because members are destroyed in reverse order: the server ends
  // before the folder with its certificates.
  TempDir dir;
  TestPki pki;
  std::unique_ptr<HttpsFeed> feed;
  TestSigner signer;
  Build build;
  FeedConfig config;
  UpdateState state;
  std::string full_build = "new build bytes";
};

}  // namespace qorv::test
