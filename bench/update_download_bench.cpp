// A full-build download from a loopback HTTPS feed, against curl fetching the same URL.
//
//   bench-update-download [megabytes] [runs]
//
// Serves a random build of `megabytes` MiB (default 128) from the test feed, then times, best of
// `runs` (default 5), side by side:
//   - open_update_download + write_full_build into `next` (size limit, progress events, flush,
//     SHA-256 check of the written file, rename)          vs  curl -o of the same URL
//   - the download alone, read into a discarded buffer
//   - curl -o followed by sync of the file (the same durability as write_full_build's flush)
// and prints the ratio to curl. Needs a build with QORV_TEST_CA_TRUST=ON and curl on PATH.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include <fmt/format.h>

#include "app/updates/build_writers.h"
#include "app/updates/update_download.h"
#include "support/https_feed.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double best_of(int runs, const std::function<bool()>& run) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    if (!run()) std::exit(1);
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::stoul(argv[1]) : 128;
  const int runs = argc > 2 ? std::stoi(argv[2]) : 5;
  if (!qorv::update_client_accepts_test_ca()) {
    std::fprintf(stderr, "configure with -DQORV_TEST_CA_TRUST=ON to trust the loopback feed\n");
    return 2;
  }
  qorv::test::TempDir dir;
  auto pki = qorv::test::TestPki::create(dir / "pki");
  qorv::test::HttpsFeed feed(pki);

  std::string bytes(megabytes << 20, '\0');
  std::mt19937_64 generator(42);
  for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t v = generator();
    std::memcpy(bytes.data() + i, &v, 8);
  }
  qorv::Release release{.name = "quorvane-desktop-linux-x64", .timestamp = 2, .commit = "2222222",
                        .size = bytes.size(), .sha256 = qorv::test::sha256_hex_of(bytes), .zstd = {}};
  qorv::Build build{.origin = feed.origin(), .name = release.name, .commit = "1111111", .timestamp = 1,
                    .public_key = std::array<std::uint8_t, 32>{}};
  std::string file = qorv::full_build_file(release);
  std::string url = feed.origin() + "/updates/" + file;
  feed.serve("/updates/" + file, std::move(bytes));

  qorv::UpdateTransfers transfers;
  qorv::FetchOptions fetch;
  fetch.extra_ca_file = pki.ca_file;
  std::size_t events = 0;
  auto context = [&](std::uint32_t transfer) {
    return qorv::DownloadContext{transfers, transfer, release,
                                 [&](std::string_view, const std::string&) { ++events; }, build, fetch};
  };
  const fs::path next = dir / "next";

  double ours = best_of(runs, [&] {
    fs::remove(next);
    auto download = qorv::open_update_download(context(transfers.reserve()), file);
    if (!download) return std::fprintf(stderr, "%s\n", download.error().text.c_str()), false;
    auto written = qorv::write_full_build(next, release, std::move(*download));
    if (!written) return std::fprintf(stderr, "%s\n", written.error().text.c_str()), false;
    return true;
  });
  double ours_read = best_of(runs, [&] {
    auto download = qorv::open_update_download(context(transfers.reserve()), file);
    if (!download) return false;
    char buffer[8192];
    for (;;) {
      auto n = qorv::read_update_download(*download, buffer);
      if (!n) return false;
      if (*n == 0) return true;
    }
  });
  std::string curl = fmt::format("curl -sS --fail --noproxy '*' --cacert '{}' -o '{}' '{}'", pki.ca_file.string(),
                                 (dir / "curl-out").string(), url);
  double theirs = best_of(runs, [&] { return std::system(curl.c_str()) == 0; });
  // The same with the file flushed to disk afterwards, as the updater does before it trusts it.
  std::string curl_synced = curl + fmt::format(" && sync '{}'", (dir / "curl-out").string());
  double theirs_synced = best_of(runs, [&] { return std::system(curl_synced.c_str()) == 0; });

  double mib = static_cast<double>(megabytes);
  fmt::print("full build of {} MiB over loopback HTTPS, best of {}\n", megabytes, runs);
  fmt::print("  write_full_build (verified, flushed)  {:8.3f} s  {:7.1f} MiB/s  {:.2f}x curl\n", ours, mib / ours,
             ours / theirs);
  fmt::print("  download alone (8 KiB reads)          {:8.3f} s  {:7.1f} MiB/s  {:.2f}x curl\n", ours_read,
             mib / ours_read, ours_read / theirs);
  fmt::print("  curl -o                               {:8.3f} s  {:7.1f} MiB/s\n", theirs, mib / theirs);
  fmt::print("  curl -o, then sync of the file        {:8.3f} s  {:7.1f} MiB/s  (write_full_build {:.2f}x)\n",
             theirs_synced, mib / theirs_synced, ours / theirs_synced);
  return 0;
}
