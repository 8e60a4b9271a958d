/*
 * Tests how an update reaches disk: numbering of transfers, download of a full build, and the
 * shorter route through a patch against the installed build. A test describes some bytes as a
 * `Release`, serves matching or altered bytes, opens the download with a context and hands it to a
 * writer, which leaves `next` behind only if size and digest match. The patch route answers true
 * or false, and after false the full build can still be downloaded. The fixture shares one
 * transfer number, one target folder and the recorded progress events, so tests that repeat a
 * download clear what the previous round left.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <zstd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "app/updates/build_writers.h"
#include "app/updates/update_download.h"
#include "app/updates/update_transfers.h"
#include "desktop_log_state.h"
#include "feed_fixture.h"

namespace qorv::test {
namespace {

namespace fs = std::filesystem;

// Numbers start at 1 and rise with each reservation, which also replaces the current one. Number 0
// therefore stands for no transfer, and cancelling it is accepted.
TEST(UpdateTransfers, ReserveCancelAndClaim) {
  UpdateTransfers transfers;
  EXPECT_FALSE(transfers.is_current(0));
  EXPECT_TRUE(cancel_update(transfers, 0)) << "nothing active: cancelling 0 succeeds";
  std::uint32_t first = reserve_update(transfers);
  EXPECT_EQ(first, 1u);
  EXPECT_TRUE(transfers.is_current(first));
  std::uint32_t second = reserve_update(transfers);
  EXPECT_EQ(second, 2u);
  EXPECT_FALSE(transfers.is_current(first));
  auto stale = cancel_update(transfers, first);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), "The update has already finished.");
  // The refused cancel of the first number has left the second untouched, so it can still be
  // cancelled, but only once.
  EXPECT_TRUE(cancel_update(transfers, second));
  EXPECT_FALSE(cancel_update(transfers, second));
  std::uint32_t third = reserve_update(transfers);
  // Claiming uses the number up: neither a second claim nor a late cancel gets it afterwards.
  EXPECT_TRUE(transfers.claim(third));
  EXPECT_FALSE(transfers.claim(third));
  EXPECT_FALSE(cancel_update(transfers, third));
}

// The fixed seed gives the same bytes in each run, so a failure can be repeated. Such bytes hardly
// compress, so a patch can only be small by drawing on its base.
std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(generator());
  return bytes;
}

// A zstd frame that rebuilds `target` from `base` used as raw-content prefix.
std::string make_patch(const std::string& base, const std::string& target, int window_log = 0,
                       bool known_size = true) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  // zstd refers to the prefix without copying it and uses it for one frame only, so `base` must
  // stay alive and unchanged until the frame is finished.
  ZSTD_CCtx_refPrefix(cctx, base.data(), base.size());
  if (window_log) ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, window_log);
  if (!known_size) ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 0);
  // Sized for the worst case in advance, because the loops below never enlarge the buffer and need
  // room to finish the frame.
  std::string out(ZSTD_compressBound(target.size()) + 1024, '\0');
  ZSTD_outBuffer output{out.data(), out.size(), 0};
  ZSTD_inBuffer input{target.data(), target.size(), 0};
  // Without a known size the window stays as configured instead of shrinking to the content.
  if (!known_size) {
    while (input.pos < input.size) ZSTD_compressStream2(cctx, &output, &input, ZSTD_e_continue);
  }
  // The return value is the number of bytes still waiting to be flushed, so zero means that the
  // frame is complete.
  while (ZSTD_compressStream2(cctx, &output, &input, ZSTD_e_end) != 0) {
  }
  ZSTD_freeCCtx(cctx);
  out.resize(output.pos);
  return out;
}

// The program's desktop log, opened once per test process in a folder of its own, as text.
std::string desktop_log_text() {
  static TempDir folder;
  // The comma expression turns the call into an initialiser, which C++ runs once per process.
  // `folder` is declared first, so it exists by the time the log is opened.
  static bool opened = (desktop_log().open_in(folder.path()), true);
  (void)opened;
  return read_file(folder / "logs" / "desktop.log");
}

// Moves on by one character after each hit, so overlapping hits count as well: "aa" is found twice
// in "aaa".
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class UpdateDownloads : public FeedTest {
 protected:
  void SetUp() override {
    FeedTest::SetUp();
    // A skip in the base class returns only from its own `SetUp`, so the derived one has to stop
    // as well before using what was not set up.
    if (IsSkipped()) return;
    folder = dir / "quorvane-previous-abcdef";
    fs::create_directories(folder);
    next = folder / "next";
  }

  // Size and digest are taken from the given bytes. A test makes a mismatch by serving something
  // else under the release's file name.
  Release release_for(const std::string& bytes, std::vector<Patch> patches = {}) const {
    return Release{.name = kFeedName, .timestamp = 2000, .commit = "2222222", .size = bytes.size(),
                   .sha256 = sha256_hex_of(bytes), .zstd = std::move(patches)};
  }
  DownloadContext context(const Release& release) {
    return DownloadContext{transfers, transfer, release,
                           [this](std::string_view event, const std::string& payload) {
                             // Each event is kept twice: as text, to check the event name and
                             // layout, and parsed, to check the numbers. The callback writes to
                             // the fixture, so a context must not be used after the test.
                             events.push_back(std::string(event) + " " + payload);
                             payloads.push_back(nlohmann::json::parse(payload));
                           },
                           build, config.fetch};
  }
  void serve_full(const Release& release, const std::string& body) {
    feed->serve("/updates/" + full_build_file(release), body);
  }
  // Opening and writing are separate steps. If the request fails, its error is returned and the
  // writer, which would create files, is not called.
  std::expected<void, UpdateError> download_full(const Release& release) {
    auto download = open_update_download(context(release), full_build_file(release));
    if (!download) return std::unexpected(download.error());
    return write_full_build(next, release, std::move(*download));
  }
  // Lists whatever is in the folder, so a partial file left under another name shows up as well.
  // The order is unspecified, so a comparison with more than one name would need sorting.
  std::vector<std::string> folder_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
  }

  fs::path folder;
  fs::path next;
  UpdateTransfers transfers;
  // Members are initialised in the order they are declared, so this has to stay below `transfers`.
  std::uint32_t transfer = transfers.reserve();
  std::vector<std::string> events;
  std::vector<nlohmann::json> payloads;
};

TEST_F(UpdateDownloads, FullBuildOfExactlyItsSignedSizeAndDigestBecomesNext) {
  std::string bytes = random_bytes(1 << 20, 1);
  Release release = release_for(bytes);
  serve_full(release, bytes);
  auto written = download_full(release);
  ASSERT_TRUE(written) << written.error().text;
  EXPECT_EQ(read_file(next), bytes);
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"next"});

  // Progress: the first read, then at least 256 KiB apart, and the end.
  ASSERT_GE(payloads.size(), 3u);
  EXPECT_EQ(events.front().rfind("qorv:update-progress {\"received\":", 0), 0u) << events.front();
  // The first event follows the first read, and a read brings at most 8192 bytes.
  EXPECT_LE(payloads.front()["received"].get<std::uint64_t>(), 8192u);
  EXPECT_EQ(payloads.back()["received"].get<std::uint64_t>(), bytes.size());
  for (std::size_t i = 1; i < payloads.size(); ++i) {
    std::uint64_t step = payloads[i]["received"].get<std::uint64_t>() - payloads[i - 1]["received"].get<std::uint64_t>();
    EXPECT_EQ(payloads[i]["total"].get<std::uint64_t>(), bytes.size());
    EXPECT_GT(step, 0u) << "an event without new data";
    // An event is due at the first read that brings 262144 new bytes, so it overshoots by at most
    // one read. With full reads of 8192 the events fall at 8192, 270336, 532480, 794624 and
    // 1048576. The last step, 253952 here, is exempt because the end is reported regardless of
    // distance.
    if (i + 1 < payloads.size()) {
      EXPECT_GE(step, 262144u);
      EXPECT_LE(step, 262144u + 8192u);
    }
  }
}

TEST_F(UpdateDownloads, ABodyThatDoesNotMatchLeavesNoNext) {
  std::string bytes = random_bytes(100000, 2);
  std::string flipped = bytes;
  flipped[500] ^= 1;
  struct Case {
    const char* label;
    std::string body;
  };
  // The flipped body has the right length, so only its digest gives it away. The longer one starts
  // with the complete right bytes, so the writer has to notice data past the signed size.
  const Case cases[] = {
      {"one byte more", bytes + "x"},
      {"one byte less", bytes.substr(1)},
      {"other bytes", flipped},
      {"empty", ""},
  };
  Release release = release_for(bytes);
  for (const auto& c : cases) {
    serve_full(release, c.body);
    auto written = download_full(release);
    ASSERT_FALSE(written) << c.label;
    EXPECT_EQ(written.error().kind, UpdateError::Kind::InvalidData) << c.label;
    EXPECT_EQ(written.error().text, "Update size or SHA-256 mismatch.") << c.label;
    EXPECT_TRUE(folder_entries().empty()) << c.label;
  }
}

TEST_F(UpdateDownloads, AnEndlessBodyIsCutOffAfterTheSignedSize) {
  std::string bytes = random_bytes(50000, 3);
  Release release = release_for(bytes);
  std::size_t sent = 0;
  feed->handle("/updates/" + full_build_file(release), [&](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("application/octet-stream", [&](std::size_t, httplib::DataSink& sink) {
      sent += bytes.size();
      // Sends the whole build again on each call and never ends the body. The second block already
      // passes the signed size.
      return sink.write(bytes.data(), bytes.size());
    });
  });
  auto written = download_full(release);
  ASSERT_FALSE(written);
  // The kind matters: the download must end because of its size, not because a time limit ran out.
  EXPECT_EQ(written.error().kind, UpdateError::Kind::InvalidData);
  EXPECT_TRUE(folder_entries().empty());
}

TEST_F(UpdateDownloads, ABodyReadMoreSlowlyThanItArrivesComesWholeAndInOrder) {
  // Larger than what the client receives ahead of the reader, so that receiving has to wait for
  // the reader and then go on where it stopped.
  std::string bytes = random_bytes(7 << 20, 6);
  Release release = release_for(bytes);
  serve_full(release, bytes);
  auto download = open_update_download(context(release), full_build_file(release));
  ASSERT_TRUE(download) << download.error().text;
  std::string received;
  char buffer[8192];
  for (;;) {
    // Reads by hand instead of through the writer, so that the test sets the pace. A result of 0
    // bytes marks the end of the body.
    auto n = read_update_download(*download, buffer);
    ASSERT_TRUE(n) << n.error().text;
    if (*n == 0) break;
    received.append(buffer, *n);
    // True when this read reached or crossed a multiple of 1 MiB. At 1048676 bytes after a read of
    // 8192 the remainder is 100, so the reader pauses. Over 7 MiB that makes seven pauses.
    if (received.size() % (1 << 20) < *n) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(received.size(), bytes.size());
  // Compared inside `EXPECT_TRUE` so that a failure does not print megabytes of random bytes.
  EXPECT_TRUE(received == bytes);
}

TEST_F(UpdateDownloads, AStaleTransferStopsTheDownload) {
  std::string bytes = random_bytes(1 << 20, 4);
  Release release = release_for(bytes);
  serve_full(release, bytes);

  // 0 is never a current number, so the download is refused before any request goes out.
  transfer = 0;
  auto zero = open_update_download(context(release), full_build_file(release));
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().text, "cancelled");
  EXPECT_TRUE(feed->requests().empty());

  transfer = transfers.reserve();
  auto download = open_update_download(context(release), full_build_file(release));
  ASSERT_TRUE(download) << download.error().text;
  char buffer[8192];
  // One successful read first, to show that the download was working and is stopped by the new
  // reservation alone.
  ASSERT_TRUE(read_update_download(*download, buffer));
  transfers.reserve();  // the page starts another install
  auto read = read_update_download(*download, buffer);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text, "cancelled");

  auto again = open_update_download(context(release), full_build_file(release));
  ASSERT_FALSE(again);
  // Hands the already opened but outdated download to the writer, which must report the
  // cancellation and leave no partial file behind.
  auto written = write_full_build(next, release, std::move(*download));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text, "cancelled");
  EXPECT_TRUE(folder_entries().empty());
}

TEST_F(UpdateDownloads, RequestFailuresKeepTheClientsText) {
  std::string bytes = "abc";
  Release release = release_for(bytes);
  // Nothing has been served for this release yet, so the feed answers 404. The kind is `Other`,
  // which keeps a failed request apart from `InvalidData`, used when the bytes do not match.
  auto missing = download_full(release);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, UpdateError::Kind::Other);
  EXPECT_EQ(missing.error().text, "http status: 404");
  feed->handle("/updates/" + full_build_file(release), [](const httplib::Request&, httplib::Response& response) {
    response.status = 302;
    response.set_header("Location", "/updates/elsewhere");
  });
  auto moved = download_full(release);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().text, "Update server returned 302 Found");
  EXPECT_EQ(feed->request_count("/updates/elsewhere"), 0);
}

// Adds an installed build and a target that differs from it a little: 64 bytes replaced at offset
// 1000 and 3000 appended, so 300000 bytes become 303000.
class PatchRoute : public UpdateDownloads {
 protected:
  void SetUp() override {
    UpdateDownloads::SetUp();
    if (IsSkipped()) return;
    base = random_bytes(300000, 5);
    target = base;
    target.replace(1000, 64, random_bytes(64, 6));
    target += random_bytes(3000, 7);
    write_file(dir / "installed", base);
  }
  // A `size` of 0 means the real length of the patch. Another value is put into the description as
  // it is, which lets a test state a wrong one. The caller has to build its release with the
  // returned patch so that both lead to the same file name.
  Patch serve_patch(const std::string& patch_bytes, std::uint64_t size = 0) {
    Patch patch{sha256_hex_of(base), sha256_hex_of(patch_bytes), size ? size : patch_bytes.size()};
    Release release = release_for(target, {patch});
    feed->serve("/updates/" + patch_file(release, patch), patch_bytes);
    return patch;
  }
  bool try_patch(const Release& release, const std::optional<Patch>& patch) {
    DownloadContext download = context(release);
    return try_patch_update(patch, PatchContext{download, release, dir / "installed", next});
  }

  std::string base;
  std::string target;
};

TEST_F(PatchRoute, APatchAgainstTheInstalledBuildWritesNext) {
  std::string patch_bytes = make_patch(base, target);
  {
    // Decodes straight from memory first, so a failure here points to decoding or writing and not
    // to the download.
    auto decoder = PatchDecoder::create(base, patch_bytes);
    ASSERT_TRUE(decoder) << decoder.error().text;
    auto written = write_patched_build(next, release_for(target), std::move(*decoder));
    ASSERT_TRUE(written) << written.error().text;
    // Removes the file again, or the check of `next` below could pass on this earlier result.
    fs::remove(next);
  }
  // The patch has to carry only about 3 KB of new bytes. A frame that made no use of the base
  // would need roughly the full 303000.
  ASSERT_LT(patch_bytes.size(), 20000u);
  Patch patch = serve_patch(patch_bytes);
  Release release = release_for(target, {patch});
  ASSERT_TRUE(find_patch(release, sha256_hex_of(base)));
  EXPECT_TRUE(try_patch(release, find_patch(release, sha256_hex_of(base))));
  EXPECT_TRUE(read_file(next) == target);
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"next"});
  EXPECT_EQ(feed->request_count("/updates/" + full_build_file(release)), 0);
  ASSERT_FALSE(payloads.empty());
  // On this route progress counts the bytes of the patch, not those of the build it produces.
  EXPECT_EQ(payloads.back()["total"].get<std::uint64_t>(), patch_bytes.size());
}

TEST_F(PatchRoute, AnyPatchFailureFallsBackToTheFullBuild) {
  std::string good = make_patch(base, target);
  std::string other_target = target;
  // Keeps the length equal, so the decoded result can be told from the right one only by its
  // digest.
  other_target[7] ^= 1;
  struct Case {
    const char* label;
    std::string patch_bytes;
    std::uint64_t signed_size;  // 0: the bytes' own size
    std::string reason;         // what the log line names
  };
  // The first case serves an intact patch and states a size one byte too large, so the size check
  // fails. The second is intact as a patch and fails only when the rebuilt bytes are compared with
  // the release. The others fail inside zstd, where only the start of the reason is compared.
  const Case cases[] = {
      {"patch digest wrong", good, good.size() + 1, "Update patch size or SHA-256 mismatch."},
      {"patch decodes to other bytes", make_patch(base, other_target), 0, "Update size or SHA-256 mismatch."},
      {"patch cut short", good.substr(0, good.size() - 3), 0, "zstd: "},
      {"window over 2^27", make_patch(base, target, 28, false), 0, "zstd: "},
      {"not zstd", "definitely not a zstd frame", 0, "zstd: "},
  };
  for (const auto& c : cases) {
    Patch patch = serve_patch(c.patch_bytes, c.signed_size);
    Release release = release_for(target, {patch});
    payloads.clear();
    const std::string line = "Update patch failed, downloading full build: " + c.reason;
    // The log keeps growing through the whole process, and the zstd cases share the same text, so
    // the test looks for exactly one more line than before.
    std::size_t logged_before = count_of(desktop_log_text(), line);
    EXPECT_FALSE(try_patch(release, patch)) << c.label;
    EXPECT_EQ(count_of(desktop_log_text(), line), logged_before + 1) << c.label;
    EXPECT_TRUE(folder_entries().empty()) << c.label;

    serve_full(release, target);
    // Drops the events of the patch attempt, so the first one left belongs to the full build and
    // must state that build's size.
    payloads.clear();
    auto written = download_full(release);
    ASSERT_TRUE(written) << c.label << ": " << written.error().text;
    EXPECT_TRUE(read_file(next) == target);
    ASSERT_FALSE(payloads.empty());
    EXPECT_EQ(payloads.front()["total"].get<std::uint64_t>(), target.size()) << c.label;
    // The next case expects an empty folder after its failed patch, so the finished build has to
    // go.
    fs::remove(next);
  }
  // Without a matching patch the answer is also false, so a caller needs no separate path to reach
  // the full build.
  EXPECT_FALSE(try_patch(release_for(target), std::nullopt));
}

TEST_F(PatchRoute, TheDecoderRefusesWindowsOver2To27) {
  auto decoder = PatchDecoder::create(base, make_patch(base, target, 28, false));
  // Creating the decoder succeeds. The window size, 2^28 bytes against the permitted 2^27, is
  // refused only at the first read.
  ASSERT_TRUE(decoder);
  char buffer[8192];
  auto read = decoder->read(buffer);
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().text.find("memory"), std::string::npos) << read.error().text;
}

TEST_F(PatchRoute, TheBaseMayBeAtMost128MiB) {
  // A frame that needs nothing of its prefix decodes against any base, so only the size counts.
  std::string patch_bytes = make_patch("", target);
  // The description names the digest of the original base, and it still works after the file is
  // resized below. `try_patch` receives the patch directly and does not go through `find_patch`,
  // which selects by digest.
  Patch patch = serve_patch(patch_bytes);
  Release release = release_for(target, {patch});
  // Sparse files: only their size matters.
  fs::resize_file(dir / "installed", 134217728);
  EXPECT_TRUE(try_patch(release, patch));
  EXPECT_TRUE(read_file(next) == target);
  fs::remove(next);

  // One byte more with the same patch, which has just worked, so only the size of the base can be
  // the reason for the refusal.
  fs::resize_file(dir / "installed", 134217729);
  const std::string line = "Update patch failed, downloading full build: Update base too large.";
  std::size_t logged_before = count_of(desktop_log_text(), line);
  EXPECT_FALSE(try_patch(release, patch));
  EXPECT_EQ(count_of(desktop_log_text(), line), logged_before + 1);
  EXPECT_TRUE(folder_entries().empty());
}

}  // namespace
}  // namespace qorv::test
