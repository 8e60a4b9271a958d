// A page download saved by the program against curl fetching the same URL.
//
//   bench-save-download [megabytes] [runs] [folder]
//
// Serves `megabytes` MB (default 200, 10^6 bytes each) of random bytes from a loopback HTTP
// server, then, alternately in each run (the order switching every run), saves it with
// download_to_file (the transfer of save_download after its dialog: 8 KiB pieces into a
// temporary file, fsync, rename, fsync of the folder) and with `curl -o` followed by an fsync of
// the file. Prints each pair and the min / median / max of the paired speed ratios (curl's time
// over ours: 1.00 is curl's speed, above is faster). Needs curl on PATH.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>

#include "app/saving/save_download.h"
#include "support/temp_dir.h"
#include "listening_socket.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::stoul(argv[1]) : 200;
  const int runs = argc > 2 ? std::max(1, std::stoi(argv[2])) : 7;
  std::optional<qorv::test::TempDir> own_dir;
  fs::path dir;
  if (argc > 3) {
    dir = argv[3];
    fs::create_directories(dir);
  } else {
    own_dir.emplace();
    dir = own_dir->path();
  }

  std::string bytes(megabytes * 1000 * 1000, '\0');
  std::mt19937_64 generator(42);
  for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    const std::uint64_t v = generator();
    std::memcpy(bytes.data() + i, &v, 8);
  }
  httplib::Server server;
  server.Get("/api/downloads/part.stl", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(bytes.size(), "model/stl", [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
      return sink.write(bytes.data() + offset, std::min<std::size_t>(length, 1 << 20));
    });
  });
  const int port = qorv::listening::bind_http_server(server, "127.0.0.1", 0).value_or(-1);
  if (port <= 0) return std::fprintf(stderr, "no port\n"), 1;
  std::thread serving([&] { server.listen_after_bind(); });
  const std::string url = fmt::format("http://127.0.0.1:{}/api/downloads/part.stl", port);
  const fs::path ours_file = dir / "ours.stl";
  const fs::path curl_file = dir / "curl.stl";
  const std::string curl = fmt::format("curl -sS --fail --noproxy '*' -o '{}' '{}' && sync '{}'", curl_file.string(),
                                       url, curl_file.string());

  auto run_ours = [&] {
    fs::remove(ours_file);
    const auto start = Clock::now();
    if (auto saved = qorv::download_to_file(url, ours_file); !saved) {
      std::fprintf(stderr, "%s\n", saved.error().c_str());
      std::exit(1);
    }
    return seconds_since(start);
  };
  auto run_curl = [&] {
    fs::remove(curl_file);
    const auto start = Clock::now();
    if (std::system(curl.c_str()) != 0) std::exit(1);
    return seconds_since(start);
  };

  fmt::print("page download of {} MB over loopback HTTP into {}, {} runs\n", megabytes, dir.string(), runs);
  std::vector<double> ratios;
  for (int run = 0; run < runs; ++run) {
    double ours = 0, theirs = 0;
    if (run % 2 == 0) {
      ours = run_ours();
      theirs = run_curl();
    } else {
      theirs = run_curl();
      ours = run_ours();
    }
    ratios.push_back(theirs / ours);
    fmt::print("  run {}: save_download {:.3f} s ({:.0f} MB/s), curl -o + fsync {:.3f} s ({:.0f} MB/s), ratio {:.2f}\n",
               run + 1, ours, megabytes / ours, theirs, megabytes / theirs, theirs / ours);
  }
  if (fs::file_size(ours_file) != bytes.size() || fs::file_size(curl_file) != bytes.size()) {
    std::fprintf(stderr, "a saved file has the wrong size\n");
    return 1;
  }
  server.stop();
  serving.join();
  std::sort(ratios.begin(), ratios.end());
  fmt::print("speed ratio to curl (curl's time / ours): min {:.2f}, median {:.2f}, max {:.2f} (target: at least 0.90)\n",
             ratios.front(), ratios[ratios.size() / 2], ratios.back());
  return 0;
}
