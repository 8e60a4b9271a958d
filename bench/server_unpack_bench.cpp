// Unpacking and verifying the server copy, against the standard tools on the same data.
//
//   bench-server-unpack <payload file> [runs] [frame size]
//
// Packs the payload with pack-server at the build's level (and its default frame size unless one
// is given), then times, best of `runs` (default
// 5), side by side:
//   - unpack_server into a new copy (write_server_copy)   vs  zstd -d of the same frames
//   - verify_server_copy of the copy                       vs  openssl dgst -sha256 of it
//   - the decode alone into memory (the floor of the unpack)
// and prints each pair as a ratio. Run bench/server_unpack.sh for a payload of real binaries.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <zstd.h>

#include "file_helpers.h"
#include "platform/update_files.h"
#include "server/server_copy.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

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

// Best time of `runs`, in seconds; `prepare` runs before each timed call, outside the clock.
double best_of(int runs, const std::function<void()>& prepare, const std::function<void()>& timed) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    prepare();
    auto start = Clock::now();
    timed();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

// Decodes every frame into one buffer with the unpack's own workers: the work of the unpack
// without the file.
void decode_into_memory(const qorv::EmbeddedServer& server, std::vector<std::uint8_t>& out) {
  qorv::FrameQueue queue;
  std::size_t in_at = 0, out_at = 0;
  for (const auto& frame : qorv::read_frame_table(server.frame_table)) {
    queue.jobs.push_back({server.image.subspan(in_at, frame.compressed), std::span(out).subspan(out_at, frame.unpacked)});
    in_at += frame.compressed;
    out_at += frame.unpacked;
  }
  unsigned workers = qorv::decode_worker_count(queue.jobs.size(), std::thread::hardware_concurrency());
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < workers; ++i) threads.emplace_back([&] { (void)qorv::decode_server_frames(queue); });
  if (!qorv::decode_server_frames(queue)) std::exit(1);
  for (auto& t : threads) t.join();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench-server-unpack <payload file> [runs] [frame size]\n");
    return 2;
  }
  const fs::path payload = fs::absolute(argv[1]);
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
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

  double unpack = best_of(runs, remove_outputs, [&] {
    if (auto written = qorv::write_server_copy(copy, server); !written) {
      std::fprintf(stderr, "unpack failed: %s\n", written.error().c_str());
      std::exit(1);
    }
  });
  double zstd = best_of(runs, remove_outputs, [&] {
    run_or_die(fmt::format("zstd -d -q -f {} -o {}", shell_quoted(frames_file), shell_quoted(zstd_out)));
  });

  qorv::write_server_copy(copy, server);
  double verify = best_of(runs, [] {}, [&] {
    if (auto reason = qorv::verify_server_copy(copy, server)) {
      std::fprintf(stderr, "verify failed: %s\n", reason->c_str());
      std::exit(1);
    }
  });
  double openssl = best_of(runs, [] {}, [&] {
    run_or_die(fmt::format("openssl dgst -sha256 {} >/dev/null", shell_quoted(copy)));
  });

  std::vector<std::uint8_t> memory(server.size);
  decode_into_memory(server, memory);  // faults the buffer in once
  double decode = best_of(runs, [] {}, [&] { decode_into_memory(server, memory); });

  auto mbps = [&](double seconds) { return static_cast<double>(server.size) / seconds / 1e6; };
  fmt::print("unpack_server into a new copy  {:8.1f} ms  {:7.0f} MB/s\n", unpack * 1e3, mbps(unpack));
  fmt::print("zstd -d of the same frames     {:8.1f} ms  {:7.0f} MB/s\n", zstd * 1e3, mbps(zstd));
  fmt::print("  unpack is {:.2f}x as fast as zstd -d (goal: at least 4x)\n", zstd / unpack);
  fmt::print("verify_server_copy             {:8.1f} ms  {:7.0f} MB/s\n", verify * 1e3, mbps(verify));
  fmt::print("openssl dgst -sha256           {:8.1f} ms  {:7.0f} MB/s\n", openssl * 1e3, mbps(openssl));
  fmt::print("  verify is {:.2f}x as fast as openssl dgst (goal: at least 1x)\n", openssl / verify);
  fmt::print("decode alone into memory       {:8.1f} ms  {:7.0f} MB/s  (the floor of the unpack)\n", decode * 1e3,
             mbps(decode));
  fs::remove_all(work);
  return 0;
}
