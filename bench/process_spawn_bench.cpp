// Spawning a small program and reading its first line: platform::spawn against fork + execve,
// both from a process that maps (and has touched) a large amount of memory, as the windowed
// program does once the web view runs.
//
//   bench-process-spawn [MiB mapped, default 1024] [runs, default 200]
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"

namespace {

using Clock = std::chrono::steady_clock;

// Takes its own copy, so the sort leaves the caller's order alone. Needs at least one sample; with
// an even count it picks the upper middle, so 200 samples give index 100, the 101st smallest.
double median_ms(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

// End of file and a read error both give false, so a child that dies before writing counts as a
// failure.
bool read_first_byte(int fd) {
  std::uint8_t byte[1];
  auto got = qorv::platform::read_some(fd, byte);
  return got && *got == 1;
}

void spawn_once() {
  qorv::platform::SpawnOptions options;
  options.program = "/bin/echo";
  options.args = {"ready"};
  options.stdout_handle = qorv::platform::Stdio::piped();
  options.kill_with_parent = true;
  auto process = qorv::platform::spawn(options);
  if (!process) std::abort();
  auto out = process->take_stdout();
  if (!read_first_byte(out.get())) std::abort();
  (void)process->wait();
}

void fork_once() {
  int fds[2];
  // Both ends close at exec, but the copy dup2 puts on descriptor 1 does not inherit the flag, so
  // echo keeps just its stdout.
  if (pipe2(fds, O_CLOEXEC) != 0) std::abort();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    char* argv[] = {const_cast<char*>("/bin/echo"), const_cast<char*>("ready"), nullptr};
    execv(argv[0], argv);
    // Reached only when execv fails; skips the exit handlers and stdio buffers copied from the
    // parent.
    _exit(127);
  }
  // While the parent held this end, a child that died silently would leave the read below waiting
  // forever.
  close(fds[1]);
  if (!read_first_byte(fds[0])) std::abort();
  close(fds[0]);
  waitpid(pid, nullptr, 0);
}

double measure(const std::function<void()>& once, int runs) {
  std::vector<double> samples;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    once();
    samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return median_ms(samples);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
  int runs = argc > 2 ? std::atoi(argv[2]) : 200;
  std::size_t bytes = mib << 20;
  void* mapping = nullptr;
  if (bytes > 0) {
    mapping = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return 1;
    // Writing makes the pages resident, so fork has page tables to copy: 1024 MiB is 262,144 pages
    // of 4 KiB.
    std::memset(mapping, 1, bytes);
  }
  std::printf("mapped and touched: %zu MiB, runs: %d\n", mib, runs);
  std::printf("platform::spawn   median %.3f ms\n", measure(spawn_once, runs));
  std::printf("fork + execve     median %.3f ms\n", measure(fork_once, runs));
  if (mapping) munmap(mapping, bytes);
}
