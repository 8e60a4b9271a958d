/*
 * Starts a program with its standard handles on pipes and lets a test read its output, signal it
 * and collect its exit. The constructor builds environment and arguments, spawns the child and
 * keeps the parent's pipe ends. Both output streams go through fill(), which appends to a buffer
 * until a deadline; read_line() and read_rest() share out_, so text left by one is there for the
 * other. wait() stores the status once the child is reaped, and kill() and the destructor look at
 * it before sending a signal.
 */
#include "support/test_child.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <thread>

extern char** environ;

namespace qorv::test {

namespace {

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

TestChild::TestChild(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::vector<std::pair<std::string, std::string>>& extra_env) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps the parent's pipe ends out of the child. With a copy of in[1] the child
  // would never see its input end after close_stdin(). The dup2 copies made below do not carry the
  // flag.
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]), close(in[1]);
    return;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(in[0]), close(in[1]), close(out[0]), close(out[1]);
    return;
  }
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : extra_env) env[name] = value;
  std::vector<std::string> env_strings;
  for (const auto& [name, value] : env) env_strings.push_back(name + "=" + value);
  std::vector<char*> envp, argv;
  // Pointers are taken only once env_strings is complete, because growing the vector could move
  // the strings.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string program_text = program.string();
  std::vector<std::string> arg_strings{program_text};
  arg_strings.insert(arg_strings.end(), args.begin(), args.end());
  for (auto& s : arg_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  pid_t pid = -1;
  if (posix_spawn(&pid, program_text.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its copies of the child's ends: while it held out[1] or err[1], reading
  // would never reach the end.
  close(in[0]), close(out[1]), close(err[1]);
  stdin_ = in[1], stdout_ = out[0], stderr_ = err[0];
  pid_ = pid;
}

TestChild::~TestChild() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    wait(std::chrono::seconds(10));
  }
  close_fd(stdin_), close_fd(stdout_), close_fd(stderr_);
}

// True means "try again", not "data arrived": an interrupted call returns true with the buffer
// unchanged, and the caller's loop comes back with the same deadline.
bool TestChild::fill(int& fd, std::string& buffer, std::chrono::steady_clock::time_point deadline) {
  if (fd < 0) return false;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // Less than a millisecond rounds to 0 and still polls once, so output already waiting is taken
  // even with a zero timeout.
  if (left.count() < 0) return false;
  pollfd p{fd, POLLIN, 0};
  int ready = poll(&p, 1, static_cast<int>(left.count()));
  if (ready < 0 && errno == EINTR) return true;
  if (ready <= 0) return false;
  char chunk[4096];
  ssize_t n = read(fd, chunk, sizeof chunk);
  if (n < 0 && errno == EINTR) return true;
  if (n <= 0) {
    // fd refers to the member, which becomes -1, so later calls return false at once.
    close_fd(fd);
    return false;
  }
  buffer.append(chunk, static_cast<std::size_t>(n));
  return true;
}

std::optional<std::string> TestChild::read_line(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The buffer is searched before reading, as one read can bring several lines: from "a\nb\n"
    // this call returns "a" and the next finds "b" without reading. A last line with no line feed
    // stays for read_rest().
    if (auto end = out_.find('\n'); end != std::string::npos) {
      std::string line = out_.substr(0, end);
      out_.erase(0, end + 1);
      return line;
    }
    if (!fill(stdout_, out_, deadline)) return std::nullopt;
  }
}

std::string TestChild::read_rest(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (fill(stdout_, out_, deadline)) {
  }
  return std::exchange(out_, {});
}

std::string TestChild::read_stderr(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (fill(stderr_, err_, deadline)) {
  }
  // A copy, so err_ keeps growing and each call returns the text from the start, unlike
  // read_rest(), which empties its buffer.
  return err_;
}

void TestChild::close_stdin() { close_fd(stdin_); }

std::optional<int> TestChild::wait(std::chrono::milliseconds timeout) {
  // waitpid can report an ended child only once, so later calls answer from status_.
  if (status_ || pid_ <= 0) return status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) return status_ = status;
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void TestChild::kill(int signal) {
  // A reaped child's pid may belong to another process, hence the status_ check.
  if (pid_ > 0 && !status_) ::kill(pid_, signal);
}

int free_loopback_port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = -1;
  // The port in address is still 0, which makes the kernel pick a free one; getsockname then reads
  // it back. Failure at any step leaves -1.
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  if (fd >= 0) close(fd);
  return port;
}

}  // namespace qorv::test
