// A full-build download from a loopback HTTPS feed, against curl fetching the same URL.
//
//   bench-update-download [megabytes] [runs]
//
// Serves a random build of `megabytes` MiB (default 128) from the test feed, then runs each pair
// below `runs` times (default 9), alternating which side goes first, and prints min / median /
// max of the paired ratios:
//   - open_update_download + write_full_build into `next` (size limit, progress events, flush,
//     SHA-256 check, rename)                              vs  curl -o of the same URL
//   - the same                                            vs  curl -o followed by sync of the file
//                                                             (the durability of the flush)
//   - the download alone, read into a discarded buffer    vs  curl -o
//   - the writing alone: the same bytes from memory,      vs  curl -o
//     in 8 KiB pieces with the same digest and flushes, no network (below 1, the disk cannot
//     take the bytes durably as fast as curl receives them into memory, and no verified,
//     flushed download can beat bare curl)
// Needs a build with QORV_TEST_CA_TRUST=ON and curl on PATH.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include <fmt/format.h>
#include <httplib.h>

#include "app/updates/build_writers.h"
#include "app/updates/stream_digest.h"
#include "app/updates/update_download.h"
#include "paired_runs.h"
#include "platform/files.h"
#include "platform/flush_behind.h"
#include "platform/update_files.h"
#include "support/https_feed.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

void run_or_die(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::stoul(argv[1]) : 128;
  const int runs = argc > 2 ? std::stoi(argv[2]) : 9;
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
  // Served from the one copy in memory, as a feed serves a file: a plain feed.serve would copy
  // the whole build into each response first, a cost of the test server, not of either client.
  auto body = std::make_shared<const std::string>(std::move(bytes));
  feed.handle("/updates/" + file, [body](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(body->size(), "application/octet-stream",
                                  [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                    return sink.write(body->data() + offset, std::min<std::size_t>(length, 1 << 16));
                                  });
  });

  qorv::UpdateTransfers transfers;
  qorv::FetchOptions fetch;
  fetch.extra_ca_file = pki.ca_file;
  std::size_t events = 0;
  auto context = [&](std::uint32_t transfer) {
    return qorv::DownloadContext{transfers, transfer, release,
                                 [&](std::string_view, const std::string&) { ++events; }, build, fetch};
  };
  const fs::path next = dir / "next";

  auto write_next = [&] {
    auto download = qorv::open_update_download(context(transfers.reserve()), file);
    if (!download) std::fprintf(stderr, "%s\n", download.error().text.c_str()), std::exit(1);
    auto written = qorv::write_full_build(next, release, std::move(*download));
    if (!written) std::fprintf(stderr, "%s\n", written.error().text.c_str()), std::exit(1);
  };
  auto read_only = [&] {
    auto download = qorv::open_update_download(context(transfers.reserve()), file);
    if (!download) std::exit(1);
    char buffer[8192];
    for (;;) {
      auto n = qorv::read_update_download(*download, buffer);
      if (!n) std::exit(1);
      if (*n == 0) return;
    }
  };
  // What write_full_build does with the bytes once they have arrived, fed from memory.
  auto write_alone = [&] {
    auto temp = qorv::platform::create_temp_file(dir.path());
    if (!temp) std::exit(1);
    qorv::StreamDigest digest;
    qorv::platform::FlushBehind flush_behind(temp->fd.get());
    constexpr std::size_t chunk = 8192;
    for (std::size_t at = 0; at < body->size(); at += chunk) {
      const std::size_t n = std::min(chunk, body->size() - at);
      std::span<char> space = digest.space(n);
      std::memcpy(space.data(), body->data() + at, n);
      if (!qorv::platform::write_all(temp->fd.get(), std::string_view(space.data(), n))) std::exit(1);
      digest.commit(n);
      flush_behind.written(at + n);
    }
    if (!flush_behind.finish() || !qorv::platform::sync_file(temp->fd.get()) || digest.finish() != release.sha256)
      std::exit(1);
    if (!qorv::platform::rename_file(temp->path, next)) std::exit(1);
    qorv::platform::sync_folder(next.parent_path());
  };
  const fs::path curl_out = dir / "curl-out";
  const std::string curl = fmt::format("curl -sS --fail --noproxy '*' --cacert '{}' -o '{}' '{}'",
                                       pki.ca_file.string(), curl_out.string(), url);
  // The same with the file flushed to disk afterwards, as the updater does before it trusts it.
  const std::string curl_synced = curl + fmt::format(" && sync '{}'", curl_out.string());
  auto remove_next = [&] { fs::remove(next); };
  auto remove_curl_out = [&] { fs::remove(curl_out); };
  const bench::Road ours{remove_next, write_next};
  const bench::Road bare_curl{remove_curl_out, [&] { run_or_die(curl); }};
  const bench::Pairs against_curl = bench::run_pairs(runs, ours, bare_curl);
  const bench::Pairs against_synced = bench::run_pairs(runs, ours, {remove_curl_out, [&] { run_or_die(curl_synced); }});
  const bench::Pairs read_against_curl = bench::run_pairs(runs, {{}, read_only}, bare_curl);
  const bench::Pairs write_against_curl = bench::run_pairs(runs, {remove_next, write_alone}, bare_curl);

  fmt::print("full build of {} MiB over loopback HTTPS, {} pairs, each side first in every other pair\n", megabytes,
             runs);
  fmt::print("verified download against bare curl:\n");
  bench::print_pairs("write_full_build (verified, flushed)", "curl -o", against_curl,
                     "speed-up (curl time / our time)", against_curl.speedups(), "at least 1.0 at the median");
  fmt::print("verified download against curl with the same flush:\n");
  bench::print_pairs("write_full_build (verified, flushed)", "curl -o, then sync of the file", against_synced,
                     "speed-up (curl time / our time)", against_synced.speedups(), "none: for scale");
  fmt::print("the download alone against bare curl:\n");
  bench::print_pairs("download alone (8 KiB reads, discarded)", "curl -o", read_against_curl,
                     "speed-up (curl time / our time)", read_against_curl.speedups(), "none: for scale");
  fmt::print("the writing alone (no network) against bare curl:\n");
  bench::print_pairs("8 KiB writes, digest, flush, from memory", "curl -o", write_against_curl,
                     "speed-up (curl time / our time)", write_against_curl.speedups(),
                     "none: the bound of a flushed download");
  (void)events;
  return 0;
}
