#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qorv::test {

// A child process for tests, started with pipes on its three standard handles and the test's
// environment plus `extra_env` (a later pair replaces an earlier value). Every wait is bounded;
// the destructor kills a child that still runs.
class TestChild {
 public:
  TestChild(const std::filesystem::path& program, const std::vector<std::string>& args,
            const std::vector<std::pair<std::string, std::string>>& extra_env = {});
  ~TestChild();
  TestChild(const TestChild&) = delete;
  TestChild& operator=(const TestChild&) = delete;

  bool started() const { return pid_ > 0; }
  int pid() const { return pid_; }

  // The next line of standard output (without its line feed); none at its end or time-out.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Everything left on standard output until it ends (bounded by `timeout`).
  std::string read_rest(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Standard error read so far plus whatever arrives until it ends or `timeout` passes.
  std::string read_stderr(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  void close_stdin();
  // The wait status (as from waitpid) once the child has ended; none after `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void kill(int signal);

 private:
  // Reads what is available on `fd` into `buffer`; false at its end or on time-out.
  bool fill(int& fd, std::string& buffer, std::chrono::steady_clock::time_point deadline);

  int pid_ = -1;
  int stdin_ = -1, stdout_ = -1, stderr_ = -1;
  std::string out_, err_;
  std::optional<int> status_;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_loopback_port();

}  // namespace qorv::test
