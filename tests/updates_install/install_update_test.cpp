/*
 * Follows an install from a cached release to a staged update. A test puts a release into the
 * shared state, reserves a transfer and calls run_install_update with the release's digest;
 * success replaces the cached release with a pending update and claims the transfer, so that
 * number is no longer current. The state is reached through try_lock, so a test must let go of its
 * own lock before it calls install, unless it wants the refusal. InstallTest covers what needs no
 * server, and FeedInstall adds one for real downloads.
 */
#include "app/updates/install_update.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <zstd.h>

#include <atomic>
#include <memory>

#include "app/updates/file_digest.h"
#include "app/updates/release.h"
#include "app/updates/staging.h"
#include "app/updates/update_check.h"
#include "install_fixture.h"
#include "support/https_feed.h"

namespace qorv {
namespace {

namespace fs = std::filesystem;
using test::InstallFolder;
using test::read_file;
using test::sha256_hex_of;
using test::write_file;

const std::string feed_name = "quorvane-desktop-linux-x64";

// An installed executable, the updater's shared state and an install configuration whose exit
// request is counted. `build` has no reachable feed; FeedInstall below adds one.
struct InstallTest : ::testing::Test {
  InstallFolder app{std::string(4000, 'o') + "old build"};
  UpdateState state;
  UpdateTransfers transfers;
  Build build{"https://127.0.0.1:9", feed_name, "1111111", 1000, std::array<std::uint8_t, 32>{}};
  std::atomic<int> exit_requests{0};
  std::vector<std::string> events;
  InstallConfig config;

  // The callbacks read the members when they are called, so a test can change `build` later, or
  // replace a callback, and the next install sees it.
  InstallTest() {
    config.build = [this] { return std::optional<Build>(build); };
    config.installed_executable = [this] { return std::expected<fs::path, std::string>(app.installed); };
    config.request_exit = [this] { ++exit_requests; };
    config.emit = [this](std::string_view event, const std::string& payload) {
      events.push_back(std::string(event) + " " + payload);
    };
  }

  // Needs the state lock to be free, so call it with no lock in scope. The lock ends with the
  // statement.
  void cache_release(const Release& release) { state.try_lock()->release() = release; }
  bool release_cached() { return state.try_lock()->release().has_value(); }
  // Hands out a shared pointer, so the staged update can still be examined after the lock is gone.
  std::shared_ptr<PendingUpdate> pending() { return state.try_lock()->pending(); }
  std::expected<void, std::string> install(const std::string& sha256, bool restart,
                                           std::uint32_t transfer) {
    return run_install_update(state, transfers, config, sha256, restart, transfer);
  }
  // Stores a staged update as a completed install would.
  void stage_pending(const std::string& sha256) {
    // Staged without a restart, which lets a test see a later request turn the flag on.
    auto staged = stage_update(app.installed, sha256, [](const fs::path&, const std::string&, const fs::path& next) {
      write_file(next, "staged");
      return std::expected<void, UpdateError>{};
    }, false);
    ASSERT_TRUE(staged);
    state.try_lock()->pending() = std::make_shared<PendingUpdate>(std::move(*staged));
  }
};

// Size and digest match the given bytes and there are no patches, so an install has to fetch the
// full build. Its timestamp and commit differ from those of the fixture's build.
Release release_of(const std::string& bytes) {
  return Release{feed_name, 2000, "2222222", bytes.size(), sha256_hex_of(bytes), {}};
}

TEST_F(InstallTest, RefusalsBeforeAnyDownload) {
  cache_release(release_of("new"));
  const std::string sha = release_of("new").sha256;
  // A transfer that is not current is refused before the state is even looked at.
  {
    // With the lock held, numbers that are not current still answer "cancelled", and a current one
    // gets as far as the lock. That shows the order of the two checks.
    auto held = state.try_lock();
    EXPECT_EQ(install(sha, false, 0).error(), "cancelled");
    EXPECT_EQ(install(sha, false, 7).error(), "cancelled");
    const auto transfer = transfers.reserve();
    EXPECT_EQ(install(sha, false, transfer).error(), "Update in progress.");
  }
  const auto transfer = transfers.reserve();
  // A release is cached, but the digest asked for is another one. An install must name exactly
  // what the last check found.
  EXPECT_EQ(install(std::string(64, '0'), false, transfer).error(), "Check for updates again.");
  state.try_lock()->release().reset();
  EXPECT_EQ(install(sha, false, transfer).error(), "Check for updates again.");
  // No release is cached at this point either, yet the answer is about the feed, so the build is
  // looked at before the release.
  config.build = [] { return std::optional<Build>(); };
  EXPECT_EQ(install(sha, false, transfer).error(), "This build has no update feed.");
  config.build = [this] { return std::optional<Build>(build); };
  cache_release(release_of("new"));
  // The reason for a missing path is passed on word for word.
  config.installed_executable = [] { return std::expected<fs::path, std::string>(std::unexpected("no path")); };
  EXPECT_EQ(install(sha, false, transfer).error(), "no path");
  EXPECT_TRUE(app.previous_folders().empty());
  EXPECT_EQ(exit_requests, 0);
}

TEST_F(InstallTest, ARestartRequestForTheStagedUpdateEndsTheApp) {
  stage_pending("staged-sha");
  auto first = transfers.reserve();
  // Without a restart this is an ordinary install, which needs a cached release, and there is
  // none. The next line asks for a restart but names an update that is not the staged one.
  EXPECT_EQ(install("staged-sha", false, first).error(), "Check for updates again.");
  EXPECT_EQ(install("other-sha", true, first).error(), "Check for updates again.");
  auto stale = first;
  // A new reservation makes the earlier number stale.
  auto current = transfers.reserve();
  EXPECT_EQ(install("staged-sha", true, stale).error(), "cancelled");
  // A refused request must leave the staged update as it was, or the app would restart later
  // although nobody was told so.
  EXPECT_FALSE(pending()->restart);
  EXPECT_EQ(exit_requests, 0);

  // Needs neither a cached release nor a feed: the digest matches the staged update, so it is
  // marked for restart and the exit is requested.
  ASSERT_TRUE(install("staged-sha", true, current));
  EXPECT_TRUE(pending()->restart);
  EXPECT_EQ(exit_requests, 1);
  EXPECT_FALSE(transfers.is_current(current));  // claimed
  EXPECT_TRUE(state.try_lock());               // and the lock given back
}

TEST_F(InstallTest, CompletionMapsFailuresAndClaimsTheTransfer) {
  struct Case {
    UpdateError error;
    std::string answer;
  };
  // Two kinds are turned into fixed words for the caller, and their own text is dropped. Other
  // errors keep their text as the answer.
  const std::vector<Case> cases = {
      {{UpdateError::Kind::InvalidData, "Update size or SHA-256 mismatch."}, "verification"},
      {{UpdateError::Kind::ResourceBusy, "The installed app changed during download."}, "installed_changed"},
      {UpdateError::other("Update server returned 404 Not Found"), "Update server returned 404 Not Found"},
      {{UpdateError::Kind::AlreadyExists, "File exists (os error 17)"}, "File exists (os error 17)"},
  };
  for (const Case& c : cases) {
    // Reserved anew for each case, because a failure claims the transfer as well and the last
    // number can no longer be used.
    auto transfer = transfers.reserve();
    auto lock = state.try_lock();
    EXPECT_EQ(store_staged_update(*lock, transfers, transfer, std::unexpected(c.error)).error(), c.answer);
    EXPECT_FALSE(transfers.is_current(transfer));
  }
}

TEST_F(InstallTest, ALostClaimDiscardsTheStagedUpdate) {
  cache_release(release_of("new"));
  auto transfer = transfers.reserve();
  auto staged = stage_update(app.installed, "sha", [](const fs::path&, const std::string&, const fs::path& next) {
    write_file(next, "staged");
    return std::expected<void, UpdateError>{};
  }, false);
  ASSERT_TRUE(staged);
  // Taken before the move below, since the folder's disappearance is checked afterwards.
  const fs::path folder = staged->folder.path();
  ASSERT_TRUE(transfers.cancel(transfer));  // the page cancelled after the download
  {
    auto lock = state.try_lock();
    // The staging itself succeeded. What decides is that the transfer was cancelled before it
    // could be claimed, so the update is dropped and not stored.
    EXPECT_EQ(store_staged_update(*lock, transfers, transfer, std::move(staged)).error(), "cancelled");
    EXPECT_FALSE(lock->pending());
    // The release stays cached, so the same update can be asked for again without a new check.
    EXPECT_TRUE(lock->release());
  }
  // Dropping the staged update removes its folder and frees the update lock; otherwise the next
  // attempt would find the lock taken.
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(open_update_lock(app.folder));
}

// The same installs against a loopback HTTPS feed.
struct FeedInstall : InstallTest {
  test::TempDir dir;
  test::TestPki pki;
  std::unique_ptr<test::HttpsFeed> feed;
  std::string new_build = std::string(4000, 'n') + "new build, a bit longer";

  void SetUp() override {
    if (!update_client_accepts_test_ca())
      GTEST_SKIP() << "the update client trusts the loopback test CA only in builds with -DQORV_TEST_CA_TRUST=ON";
    pki = test::TestPki::create(dir / "pki");
    feed = std::make_unique<test::HttpsFeed>(pki);
    // Changed before the first install, which reads `build` through the callback. Manifest and
    // signature are not served, as these tests cache the release directly.
    build.origin = feed->origin();
    config.fetch.extra_ca_file = pki.ca_file;
  }
  // A full build is served in a folder named after its own digest.
  std::string full_path(const Release& release) const {
    return "/updates/" + release.sha256 + "/" + feed_name;
  }
  // Compresses `to` with `from` as a reference prefix, so stretches found in the old build cost
  // little. Unpacking needs the same prefix, which ties the patch to one installed build. The
  // buffer starts at the worst-case size and is cut to the real length, because callers take size
  // and digest from the string.
  std::string zstd_patch(const std::string& from, const std::string& to) const {
    std::string out(ZSTD_compressBound(to.size()) + 64, '\0');
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ZSTD_CCtx_refPrefix(cctx, from.data(), from.size());
    const size_t size = ZSTD_compress2(cctx, out.data(), out.size(), to.data(), to.size());
    ZSTD_freeCCtx(cctx);
    EXPECT_FALSE(ZSTD_isError(size));
    out.resize(size);
    return out;
  }
};

TEST_F(FeedInstall, DownloadsTheFullBuildAndStagesIt) {
  const Release release = release_of(new_build);
  feed->serve(full_path(release), new_build);
  cache_release(release);
  auto transfer = transfers.reserve();
  auto installed = install(release.sha256, false, transfer);
  ASSERT_TRUE(installed) << installed.error();

  auto staged = pending();
  ASSERT_TRUE(staged);
  EXPECT_FALSE(release_cached());
  EXPECT_FALSE(transfers.is_current(transfer));
  EXPECT_EQ(staged->sha256, release.sha256);
  // The digest of the build being replaced is kept beside that of the new one.
  EXPECT_EQ(staged->installed_sha256, *sha256_of_path(app.installed));
  EXPECT_EQ(read_file(staged->folder.path() / "next"), new_build);
  EXPECT_EQ(InstallFolder::names_in(staged->folder.path()),
            (std::set<std::string>{"update-in-progress", "next", "quorvane"}));
  EXPECT_FALSE(events.empty());
  // The last progress report has to reach the total. The new build has 4000 + 23 bytes, so both
  // numbers are 4023.
  EXPECT_EQ(events.back(), "qorv:update-progress {\"received\":" + std::to_string(new_build.size()) +
                               ",\"total\":" + std::to_string(new_build.size()) + "}");
  EXPECT_EQ(exit_requests, 0);
  // The update stays staged until the exit; a second install is not a new download.
  EXPECT_EQ(install(release.sha256, false, transfers.reserve()).error(), "Check for updates again.");
}

TEST_F(FeedInstall, UsesAPatchFromTheInstalledBuild) {
  Release release = release_of(new_build);
  const std::string patch = zstd_patch(read_file(app.installed), new_build);
  // The same nine-tenths rule that decides whether a patch is used. With 4023 bytes the patch may
  // have at most 3620; a larger one would be passed over for the full build, and the test would
  // not exercise patching.
  ASSERT_LT(patch.size() * 10, new_build.size() * 9);
  release.zstd = {Patch{*sha256_of_path(app.installed), sha256_hex_of(patch), patch.size()}};
  // Served under the digest of the patch itself, while the install below still names the digest of
  // the finished build.
  feed->serve("/updates/" + sha256_hex_of(patch) + "/" + feed_name + ".zst", patch);
  cache_release(release);
  auto installed = install(release.sha256, true, transfers.reserve());
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_file(pending()->folder.path() / "next"), new_build);
  // The full build is not served here, and it must not even be asked for.
  EXPECT_EQ(feed->request_count(full_path(release)), 0);
  EXPECT_EQ(exit_requests, 1);
}

TEST_F(FeedInstall, AWrongBodyFailsVerificationAndLeavesNothing) {
  const Release release = release_of(new_build);
  // One byte more than the release states, so the body cannot match its size or digest.
  feed->serve(full_path(release), new_build + "!");
  cache_release(release);
  EXPECT_EQ(install(release.sha256, true, transfers.reserve()).error(), "verification");
  EXPECT_FALSE(pending());
  // The staging folder must go together with the failed download, and the lock with it.
  EXPECT_TRUE(app.previous_folders().empty());
  EXPECT_TRUE(open_update_lock(app.folder));
  EXPECT_EQ(exit_requests, 0);
}

TEST_F(FeedInstall, ANewerReservationCancelsTheRunningDownload) {
  const Release release = release_of(new_build);
  feed->handle(full_path(release), [&](const httplib::Request&, httplib::Response& response) {
    // Runs while the client waits for its answer, so the transfer was current when the install
    // began and is stale by the time the body arrives.
    transfers.reserve();  // the page starts over while this download runs
    response.set_content(new_build, "application/octet-stream");
  });
  cache_release(release);
  EXPECT_EQ(install(release.sha256, false, transfers.reserve()).error(), "cancelled");
  EXPECT_FALSE(pending());
  EXPECT_TRUE(app.previous_folders().empty());
}

TEST_F(FeedInstall, ALockHeldElsewhereFailsWithTheSystemText) {
  const Release release = release_of(new_build);
  feed->serve(full_path(release), new_build);
  cache_release(release);
  // Another open file description holds the lock, as another process would.
  auto lock = open_update_lock(app.folder);
  ASSERT_TRUE(lock);
  // The lock error is not one of the kinds with a fixed word, so the system's own text comes
  // through.
  EXPECT_EQ(install(release.sha256, false, transfers.reserve()).error(),
            platform::SysError{EWOULDBLOCK}.text());
  // The lock is taken before the download starts, so a busy install folder costs no request, and
  // the release stays cached for another try.
  EXPECT_EQ(feed->request_count(full_path(release)), 0);
  EXPECT_TRUE(release_cached());
}

}  // namespace
}  // namespace qorv
