// Unpacking and verifying the server copy, against the standard tools on the same data.
//
//   bench-server-unpack <payload file> [runs] [frame size]
//
// Packs the payload with pack-server at the build's level (and its default frame size unless one
// is given), then runs each pair below `runs` times (default 9), alternating which side goes
// first, and prints min / median / max of the paired ratios:
//   - unpack_server into a new copy (write_server_copy)   vs  zstd -d of the same frames
//   - the same unpack                                      vs  a plain decode of every frame into
//                                                              memory on as many threads
//   - verify_server_copy of the copy                       vs  openssl dgst -sha256 of it
// Run bench/server_unpack.sh for a payload of real binaries.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>
#include <zstd.h>

#include "file_helpers.h"
#include "paired_runs.h"
#include "platform/update_files.h"
#include "server/server_copy.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string shell_quoted(const fs::path& path) {
  std::string out = "'";
  for (char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

void run_or_die(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "bench-server-unpack: failed: %s\n", command.c_str());
    std::exit(1);
  }
}

// Decodes every frame into one buffer on as many threads as the unpack uses, each thread with
// one reused context: the work of the unpack without the file.
void decode_into_memory(const qorv::EmbeddedServer& server, std::vector<std::uint8_t>& out) {
  struct Job {
    std::size_t in_at, compressed, out_at, unpacked;
  };
  std::vector<Job> jobs;
  std::size_t in_at = 0, out_at = 0;
  for (const auto& frame : qorv::read_frame_table(server.frame_table)) {
    jobs.push_back({in_at, frame.compressed, out_at, frame.unpacked});
    in_at += frame.compressed;
    out_at += frame.unpacked;
  }
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    ZSTD_DCtx* context = ZSTD_createDCtx();
    for (std::size_t i; (i = next++) < jobs.size();) {
      const Job& job = jobs[i];
      std::size_t n = ZSTD_decompressDCtx(context, out.data() + job.out_at, job.unpacked,
                                          server.image.data() + job.in_at, job.compressed);
      if (ZSTD_isError(n) || n != job.unpacked) std::exit(1);
    }
    ZSTD_freeDCtx(context);
  };
  unsigned workers = qorv::decode_worker_count(jobs.size(), std::thread::hardware_concurrency());
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < workers; ++i) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench-server-unpack <payload file> [runs] [frame size]\n");
    return 2;
  }
  const fs::path payload = fs::absolute(argv[1]);
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
  const std::string frame_size = argc > 3 ? fmt::format("--frame-size {}", std::atoll(argv[3])) : "";
  const fs::path work = fs::temp_directory_path() / fmt::format("bench-server-unpack-{}", getpid());
  fs::create_directories(work);

  run_or_die(fmt::format("{} --level {} {} {} {} >/dev/null", shell_quoted(QORV_PACK_SERVER_PATH),
                         QORV_SERVER_IMAGE_LEVEL, frame_size, shell_quoted(payload), shell_quoted(work / "image")));
  auto image = read_bytes(work / "image" / "server_image.bin");
  auto table = read_bytes(work / "image" / "server_frames.bin");
  std::string digest;
  {
    auto file = qorv::platform::open_for_reading(payload);
    digest = file ? qorv::sha256_file(file->get()).value_or("") : "";
  }
  const qorv::EmbeddedServer server{image, table, digest, fs::file_size(payload)};
  const auto frames = qorv::read_frame_table(table);
  fmt::print("payload {} bytes, {} frames, image {} bytes (zstd level {}), {} logical processors\n", server.size,
             frames.size(), image.size(), QORV_SERVER_IMAGE_LEVEL, std::thread::hardware_concurrency());

  const fs::path copy = work / "copy";
  const fs::path zstd_out = work / "zstd-out";
  const fs::path frames_file = work / "image" / "server_image.bin";  // the frames back to back: a .zst stream
  auto remove_outputs = [&] {
    fs::remove(copy);
    fs::remove(zstd_out);
    run_or_die("sync");
  };

  auto unpack = [&] {
    if (auto written = qorv::write_server_copy(copy, server); !written) {
      std::fprintf(stderr, "unpack failed: %s\n", written.error().c_str());
      std::exit(1);
    }
  };
  auto zstd = [&] {
    run_or_die(fmt::format("zstd -d -q -f {} -o {}", shell_quoted(frames_file), shell_quoted(zstd_out)));
  };
  std::vector<std::uint8_t> memory(server.size);
  decode_into_memory(server, memory);  // faults the buffer in once
  auto decode = [&] { decode_into_memory(server, memory); };
  auto verify = [&] {
    if (auto reason = qorv::verify_server_copy(copy, server)) {
      std::fprintf(stderr, "verify failed: %s\n", reason->c_str());
      std::exit(1);
    }
  };
  auto openssl = [&] { run_or_die(fmt::format("openssl dgst -sha256 {} >/dev/null", shell_quoted(copy))); };

  const bench::Pairs against_zstd = bench::run_pairs(runs, {remove_outputs, unpack}, {remove_outputs, zstd});
  const bench::Pairs against_memory = bench::run_pairs(runs, {remove_outputs, unpack}, {remove_outputs, decode});
  unpack();
  verify();  // both sides then read the copy from the page cache
  const bench::Pairs against_openssl = bench::run_pairs(runs, {{}, verify}, {{}, openssl});

  fmt::print("{} pairs, each side first in every other pair\n", runs);
  fmt::print("unpack against zstd -d:\n");
  bench::print_pairs("unpack_server into a new copy", "zstd -d -o of the same frames", against_zstd,
                     "speed-up (zstd time / unpack time)", against_zstd.speedups(), "at least 4x at the median");
  fmt::print("unpack against the decode alone:\n");
  bench::print_pairs("unpack_server into a new copy", "all-thread decode into memory", against_memory,
                     "slow-down (unpack time / decode time)", against_memory.time_ratios(), "at most 1.3x at the median");
  fmt::print("verify against openssl:\n");
  bench::print_pairs("verify_server_copy", "openssl dgst -sha256", against_openssl,
                     "speed-up (openssl time / verify time)", against_openssl.speedups(), "at least 1x at the median");
  fs::remove_all(work);
  return 0;
}
