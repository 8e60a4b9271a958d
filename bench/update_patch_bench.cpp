// Applies a zstd patch to an executable-sized build with the updater's patch writer (decode
// against the installed build, write, flush, verify size and SHA-256, rename) and with the
// standard tools doing the same work: `zstd -d --long=27 --patch-from`, an fsync of its output
// and `openssl dgst -sha256` of it. Runs both `runs` times (default 9) in alternating order and
// prints min / median / max of the paired ratios.
//
//   bench-update-patch <base file> [runs]
//
// The base is the "installed build"; the new build is derived from it by changing a few bytes
// in every 16th 64 KiB block and inserting a little code now and then, as a rebuild does.
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <openssl/sha.h>

#include "app/updates/build_writers.h"
#include "paired_runs.h"
#include "app/updates/release.h"
#include "file_helpers.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/update_files.h"

namespace fs = std::filesystem;

namespace {

// The whole file, read as the updater reads the installed build: one buffer of its size.
std::string read_all(const fs::path& path) {
  auto fd = qorv::platform::open_for_reading(path);
  if (!fd) return {};
  auto size = qorv::platform::file_length(fd->get());
  std::string bytes(size ? static_cast<std::size_t>(*size) : 0, '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    auto n = qorv::platform::read_some(
        fd->get(), std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(bytes.data()) + filled, bytes.size() - filled));
    if (!n || *n == 0) break;
    filled += *n;
  }
  bytes.resize(filled);
  return bytes;
}

void write_all(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string derive_new_build(const std::string& base) {
  std::string next;
  next.reserve(base.size() + base.size() / 100);
  std::uint32_t seed = 12345;
  auto random_byte = [&] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<char>(seed >> 24);
  };
  constexpr std::size_t block = 65536;
  for (std::size_t at = 0, index = 0; at < base.size(); at += block, ++index) {
    std::string chunk = base.substr(at, block);
    if (index % 16 == 0)
      for (std::size_t i = 100; i < std::min<std::size_t>(chunk.size(), 612); ++i) chunk[i] = random_byte();
    next += chunk;
    if (index % 50 == 0)
      for (int i = 0; i < 100; ++i) next.push_back(random_byte());
  }
  return next;
}

std::string make_patch(const std::string& from, const std::string& to) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, 27);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_enableLongDistanceMatching, 1);
  ZSTD_CCtx_refPrefix(cctx, from.data(), from.size());
  std::string out(ZSTD_compressBound(to.size()), '\0');
  const size_t size = ZSTD_compress2(cctx, out.data(), out.size(), to.data(), to.size());
  ZSTD_freeCCtx(cctx);
  if (ZSTD_isError(size)) {
    std::fprintf(stderr, "zstd: %s\n", ZSTD_getErrorName(size));
    std::exit(1);
  }
  out.resize(size);
  return out;
}

std::string sha256_hex(const std::string& bytes) {
  std::array<std::uint8_t, 32> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  return qorv::hex_digest(digest);
}

// The updater's road from the installed file and the downloaded patch to a verified `next`.
void run_patch_writer(const fs::path& base_file, const std::string& patch_bytes, const qorv::Release& release,
                      const fs::path& folder) {
  auto written = qorv::apply_patch_file(base_file, patch_bytes, release, folder / "next");
  if (!written) {
    std::fprintf(stderr, "%s\n", written.error().text.c_str());
    std::exit(1);
  }
}

void run_or_die(qorv::platform::SpawnOptions options) {
  auto child = qorv::platform::spawn(options);
  if (!child) {
    std::fprintf(stderr, "%s: %s\n", options.program.c_str(), child.error().text().c_str());
    std::exit(1);
  }
  auto status = child->wait();
  if (!status || !status->success()) {
    std::fprintf(stderr, "%s failed\n", options.program.c_str());
    std::exit(1);
  }
}

// The same work with the standard tools; `then_verify`: also flush the output to disk and take
// its SHA-256, as the updater does before it trusts `next`.
void run_zstd_command(const fs::path& base_file, const fs::path& patch_file, const fs::path& out, bool then_verify) {
  qorv::platform::SpawnOptions zstd;
  zstd.program = "/usr/bin/zstd";
  zstd.args = {"-d", "-q", "-f", "--long=27", "--patch-from=" + base_file.string(), patch_file.string(), "-o",
               out.string()};
  run_or_die(zstd);
  if (!then_verify) return;
  auto fd = qorv::platform::open_for_reading(out);
  if (!fd || !qorv::platform::sync_file(fd->get())) {
    std::fprintf(stderr, "cannot flush the zstd output\n");
    std::exit(1);
  }
  qorv::platform::SpawnOptions openssl;
  openssl.program = "/usr/bin/openssl";
  openssl.args = {"dgst", "-sha256", "-out", "/dev/null", out.string()};
  run_or_die(openssl);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <base file> [runs]\n", argv[0]);
    return 2;
  }
  const fs::path base_file = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
  const fs::path folder = fs::path(base_file).concat(".bench");
  fs::create_directories(folder);

  const std::string base = read_all(base_file);
  const std::string next = derive_new_build(base);
  if (next.size() > qorv::kMaxPatchableReleaseSize) {
    std::fprintf(stderr, "the new build (%zu bytes) is over 128 MiB\n", next.size());
    return 1;
  }
  const std::string patch = make_patch(base, next);
  const fs::path patch_file = folder / "next.zst";
  write_all(patch_file, patch);
  const qorv::Release release{"quorvane-desktop-linux-x64", 2, "abcdef0", next.size(), sha256_hex(next), {}};

  const fs::path zstd_out = folder / "zstd-out";
  auto remove_next = [&] { fs::remove(folder / "next"); };
  auto remove_zstd_out = [&] { fs::remove(zstd_out); };
  const bench::Road writer{remove_next, [&] { run_patch_writer(base_file, patch, release, folder); }};
  const bench::Pairs against_tools = bench::run_pairs(
      runs, writer, {remove_zstd_out, [&] { run_zstd_command(base_file, patch_file, zstd_out, true); }});
  const bench::Pairs against_zstd = bench::run_pairs(
      runs, writer, {remove_zstd_out, [&] { run_zstd_command(base_file, patch_file, zstd_out, false); }});
  if (read_all(zstd_out) != next || read_all(folder / "next") != next) {
    std::fprintf(stderr, "a decoded build differs from the new build\n");
    return 1;
  }
  std::printf("base %zu bytes, new build %zu bytes, patch %zu bytes, %d pairs, each side first in every other pair\n",
              base.size(), next.size(), patch.size(), runs);
  std::printf("against the same work by the standard tools:\n");
  bench::print_pairs("patch writer (base, decode, write, fsync, SHA-256)", "zstd -d --patch-from, fsync, openssl dgst",
                     against_tools, "speed-up (tools' time / writer's time)", against_tools.speedups(),
                     "at least 1.5x at the median");
  std::printf("against the decode alone (no flush, no digest):\n");
  bench::print_pairs("patch writer (base, decode, write, fsync, SHA-256)", "zstd -d --long=27 --patch-from",
                     against_zstd, "speed-up (zstd time / writer's time)", against_zstd.speedups(), "none: for scale");
  fs::remove_all(folder);
  return 0;
}
