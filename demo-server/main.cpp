// The stand-in modelling server. With "--desktop" it talks to the desktop program over its
// standard handles; otherwise it is a command-line server that runs until interrupted.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "api.h"
#include "config.h"
#include "files.h"
#include "listening_socket.h"
#include "text.h"

namespace qorv::demo {
namespace {

constexpr const char* version_text = "0.1.0";

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed pipe ends what this output can do
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void out_line(std::string_view line) { write_all(STDOUT_FILENO, fmt::format("{}\n", line)); }
void err_line(std::string_view line) { write_all(STDERR_FILENO, fmt::format("{}\n", line)); }

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Stops the server once it listens: a stop asked for before the listening loop has started would
// otherwise be lost. The process ends when the loop returns, which ends this too.
[[noreturn]] void stop_when_listening(httplib::Server& server) {
  for (;;) {
    server.stop();
    sleep_ms(10);
  }
}

// Points standard output at the null device, so the reader sees its end while the process
// runs on; the descriptor stays taken so no socket can land on it.
void close_stdout() {
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, STDOUT_FILENO);
    close(null);
  }
}

void end_by(const TestSwitches& s, int code) {
  if (s.die_signal) {
    std::signal(*s.die_signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, *s.die_signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(*s.die_signal);
  }
  _exit(code);
}

void record_start(const Config& config) {
  nlohmann::json env = nlohmann::json::object();
  for (const char* name : {"QORV_HOME", "QORV_DATA_SOURCE", "QORV_DATA_NOTICE", "QORV_MIGRATE_FROM",
                           "QORV_SAVE_TOKEN", "QORV_COMMAND"})
    if (const char* value = std::getenv(name)) env[name] = value;
  // Values that are not UTF-8 are recorded with replacement characters rather than refused.
  std::ofstream(*config.switches.record, std::ios::app)
      << nlohmann::json{{"args", config.arguments}, {"env", env}, {"pid", getpid()}}.dump(
             -1, ' ', false, nlohmann::json::error_handler_t::replace)
      << "\n";
}

// One line for a stop asked for by the end of standard input or by a signal, written just before
// the server exits with `code`.
void record_stop(const Config& config, std::string_view how, int code) {
  if (!config.switches.stop_record) return;
  std::ofstream(*config.switches.stop_record, std::ios::app)
      << nlohmann::json{{"code", code}, {"pid", getpid()}, {"stopped", how}}.dump() << "\n";
}

std::string program_name(const Config& config) { return config.command.value_or("quorvane-server"); }

int run_informational(const Config& config) {
  if (config.help) {
    out_line(fmt::format(
        "Usage: {} [--port N] [--host ADDRESS]\n"
        "       {} --recover | --version | --help\n\n"
        "Runs the Quorvane modelling server (demo) for the data folder {}.\n"
        "  --port N      listen on port N (0: any free port; default 4820)\n"
        "  --host ADDR   listen on ADDR (default 127.0.0.1)\n"
        "  --recover     check the data folder and exit\n"
        "  --version     print the version and exit",
        program_name(config), program_name(config), config.home.string()));
  } else if (config.version) {
    out_line(fmt::format("Quorvane server (demo) {}", version_text));
  } else {
    std::error_code ec;
    bool exists = std::filesystem::is_directory(config.home, ec);
    out_line(fmt::format("Recovery: the data folder {} {}; nothing to repair.", config.home.string(),
                         exists ? "is in place" : "does not exist yet"));
  }
  return 0;
}

// The text of a failed listen, worded like common servers so the desktop program can tell a
// port in use from other failures.
std::string listen_failure(const Config& config, const listening::Failure& failure) {
  if (failure.error == EADDRINUSE)
    return fmt::format("Error: listen EADDRINUSE: address already in use {}:{}", config.host, config.port);
  return fmt::format("Error: cannot listen on {}:{}: {}", config.host, config.port, failure.reason);
}

int run(const Config& config) {
  const auto& s = config.switches;
  if (!s.stderr_text.empty()) err_line(s.stderr_text);
  for (int i = 1; i <= s.stderr_lines; ++i) err_line(fmt::format("demo-server error line {}", i));
  if (s.exit_early) _exit(*s.exit_early);
  if (s.die_signal && !s.crash_after_ms) end_by(s, 1);
  if (config.desktop && !is_valid_utf8(config.home.string())) {
    // The ready line is JSON text, which holds only UTF-8: it could not name this folder.
    err_line(fmt::format("demo-server: the data folder {} is not valid UTF-8, so the ready announcement cannot name it",
                         display_text(config.home)));
    return 2;
  }

  std::error_code ec;
  std::filesystem::create_directories(config.home, ec);
  if (ec) {
    err_line(fmt::format("Cannot create the data folder {}: {}", config.home.string(), ec.message()));
    return 1;
  }
  const std::string copying = R"({"quorvane":"copying"})";
  if (config.migrate_from)
    copy_earlier_data(*config.migrate_from, config.home, [&] {
      if (config.desktop) out_line(copying);
    });
  for (long i = 0; s.copying_lines < 0 || i < s.copying_lines; ++i) {
    out_line(copying);
    sleep_ms(s.copying_interval_ms);
  }
  if (s.close_stdout == "before") close_stdout();

  httplib::Server server;
  // An idle kept-alive connection of the web view holds the stop until it times out: one second,
  // not the library's five, keeps the stop well within the desktop program's wait.
  server.set_keep_alive_timeout(1);
  add_routes(server, config);
  const auto port = listening::bind_http_server(server, config.host, config.port);
  if (!port) {
    err_line(listen_failure(config, port.error()));
    return 1;
  }
  std::string origin = fmt::format("http://{}:{}", config.host, *port);

  sleep_ms(s.announce_delay_ms);
  if (!config.desktop) {
    out_line(fmt::format("Quorvane server listening on {} (data folder {})", origin, config.home.string()));
  } else if (!s.no_announce) {
    nlohmann::json ready = {{"data", s.data.value_or(config.home.string())},
                            {"origin", s.origin.value_or(origin)},
                            {"quorvane", "ready"}};
    out_line(s.announce_line.value_or(ready.dump()));
  }
  if (s.close_stdout == "after") close_stdout();

  if (s.crash_after_ms)
    std::thread([&s] {
      sleep_ms(*s.crash_after_ms);
      err_line("demo-server: ending on request of DEMO_SERVER_CRASH_AFTER_MS");
      end_by(s, s.crash_code);
    }).detach();

  // How the server was asked to stop; the listening loop ends only after one of these.
  static std::atomic<const char*> stopped_by{nullptr};
  if (config.desktop) {
    // The end of standard input is the request to stop.
    std::thread([&server, &s] {
      char buffer[4096];
      for (;;) {
        ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n > 0 || (n < 0 && errno == EINTR)) continue;
        break;
      }
      if (s.ignore_stdin_end) return;
      stopped_by = "end of input";
      stop_when_listening(server);
    }).detach();
  } else {
    std::thread([&server] {
      sigset_t set;
      sigemptyset(&set);
      for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
      int received = 0;
      sigwait(&set, &received);
      err_line(fmt::format("Quorvane server stopping ({})", strsignal(received)));
      stopped_by = sigabbrev_np(received);
      stop_when_listening(server);
    }).detach();
  }
  server.listen_after_bind();
  sleep_ms(s.stop_delay_ms);
  if (const char* how = stopped_by.load()) record_stop(config, how, s.stop_exit_code);
  return s.stop_exit_code;
}

}  // namespace
}  // namespace qorv::demo

int main(int argc, char** argv) {
  using namespace qorv::demo;
  std::signal(SIGPIPE, SIG_IGN);
  Config config;
  std::string error;
  if (!read_config(argc, argv, config, error)) {
    err_line(fmt::format("demo-server: {}", error));
    return 2;
  }
  if (config.switches.record) record_start(config);
  if (!config.desktop && (config.help || config.version || config.recover)) return run_informational(config);
  if (!config.desktop) {
    // Command mode stops on these signals, taken by one waiting thread.
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
  }
  int code = run(config);
  // Threads may still block on standard input or a signal: end without waiting for them.
  _exit(code);
}
