// Applies a zstd patch to an executable-sized build with the updater's patch writer (decode
// against the installed build, write, flush, verify size and SHA-256, rename) and with
// `zstd -d --long=27 --patch-from`, on the same files in the same run, and prints the ratio.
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

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The updater's road from the installed file and the downloaded patch to a verified `next`.
double run_patch_writer(const fs::path& base_file, const std::string& patch_bytes,
                        const qorv::Release& release, const fs::path& folder) {
  fs::remove(folder / "next");
  const auto start = std::chrono::steady_clock::now();
  std::string base = read_all(base_file);
  auto decoder = qorv::PatchDecoder::create(std::move(base), patch_bytes);
  if (!decoder) {
    std::fprintf(stderr, "%s\n", decoder.error().text.c_str());
    std::exit(1);
  }
  auto written = qorv::write_patched_build(folder / "next", release, std::move(*decoder));
  const double elapsed = seconds_since(start);
  if (!written) {
    std::fprintf(stderr, "%s\n", written.error().text.c_str());
    std::exit(1);
  }
  return elapsed;
}

// `then_sync`: also flush the output to disk, the durability the updater's writer gives `next`.
double run_zstd_command(const fs::path& base_file, const fs::path& patch_file, const fs::path& out,
                        bool then_sync) {
  qorv::platform::SpawnOptions options;
  options.program = "/usr/bin/zstd";
  options.args = {"-d", "-q", "-f", "--long=27", "--patch-from=" + base_file.string(),
                  patch_file.string(), "-o", out.string()};
  const auto start = std::chrono::steady_clock::now();
  auto child = qorv::platform::spawn(options);
  if (!child) {
    std::fprintf(stderr, "zstd: %s\n", child.error().text().c_str());
    std::exit(1);
  }
  auto status = child->wait();
  const double elapsed = seconds_since(start);
  if (!status || !status->success()) {
    std::fprintf(stderr, "zstd -d failed\n");
    std::exit(1);
  }
  if (!then_sync) return elapsed;
  auto fd = qorv::platform::open_for_reading(out);
  if (!fd || !qorv::platform::sync_file(fd->get())) {
    std::fprintf(stderr, "cannot flush the zstd output\n");
    std::exit(1);
  }
  return seconds_since(start);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <base file> [runs]\n", argv[0]);
    return 2;
  }
  const fs::path base_file = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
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

  std::vector<double> ours;
  std::vector<double> theirs;
  std::vector<double> theirs_synced;
  for (int run = 0; run < runs; ++run) {
    ours.push_back(run_patch_writer(base_file, patch, release, folder));
    theirs.push_back(run_zstd_command(base_file, patch_file, folder / "zstd-out", false));
    theirs_synced.push_back(run_zstd_command(base_file, patch_file, folder / "zstd-out", true));
  }
  if (read_all(folder / "zstd-out") != next || read_all(folder / "next") != next) {
    std::fprintf(stderr, "a decoded build differs from the new build\n");
    return 1;
  }
  const double a = median(ours);
  const double b = median(theirs);
  const double c = median(theirs_synced);
  std::printf("base %zu bytes, new build %zu bytes, patch %zu bytes, %d runs (medians)\n", base.size(),
              next.size(), patch.size(), runs);
  std::printf("patch writer (read base, decode, write, fsync, SHA-256, rename): %.3f s\n", a);
  std::printf("zstd -d --long=27 --patch-from:                                 %.3f s\n", b);
  std::printf("zstd -d --long=27 --patch-from, then fsync of its output:       %.3f s\n", c);
  std::printf("ratio zstd / patch writer: %.2fx (target: at least 1.5x)\n", b / a);
  std::printf("ratio zstd with fsync / patch writer: %.2fx\n", c / a);
  fs::remove_all(folder);
  return 0;
}
