// Soak of answers that come late, as the window sees them when people take their time: each round
// opens real save dialogs for calls from the page, one after the other (the first after a Replace
// question that is declined), keeps them open past the ten idle seconds after which WebKit drops its shared script
// context, with a byte answer waiting behind them, cancels them one by one with Escape, has the
// page start a download whose body is cut off, and makes 200 quick calls. It ends with SIGTERM
// right after the last dialogs were cancelled. Every answer is checked; exit 0 when all arrived as
// sent. bench/late_answer_soak.sh runs it, under Valgrind with --valgrind.
//
//   bench-late-answer-soak [rounds] [dialogs] [hold seconds]
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>

#include "framework/app.h"
#include "framework/capability.h"
#include "support/app_harness.h"
#include "support/temp_dir.h"

namespace fw = qorv::framework;
using nlohmann::json;

namespace {

constexpr const char* page = R"(<!doctype html><html><body><script>
window.results = {};
window.call = (name, cmd, args) => __QORV__.invoke(cmd, args).then(
  (value) => { window.results[name] = { ok: value instanceof ArrayBuffer ? value.byteLength : value }; },
  (error) => { window.results[name] = { error }; });
window.download = (url) => {
  const link = document.createElement('a');
  link.href = url;
  link.download = 'part.3mf';
  document.body.appendChild(link);
  link.click();
  link.remove();
};
window.echoes = (count) => Promise.all(Array.from({ length: count }, (_, i) =>
  __QORV__.invoke('echo', { text: 'echo ' + i }))).then((all) => { window.echoed = all.length; });
</script></body></html>)";

constexpr std::size_t drop_size = 1 << 20;

// Visible windows whose title starts with `prefix`.
int visible_windows(const std::string& prefix) {
  const std::string command = "xdotool search --onlyvisible --name '^" + prefix + "' 2>/dev/null | wc -l";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  int count = -1;
  if (std::fscanf(pipe, "%d", &count) != 1) count = -1;
  ::pclose(pipe);
  return count;
}

// Presses `keys` in the window titled `title` once it shows; false when it never does.
bool press_keys(const std::string& title, const std::string& keys) {
  const std::string command = "timeout 5 xdotool search --sync --onlyvisible --name '^" + title +
                              "$' windowfocus --sync key --delay 50 " + keys + " >/dev/null 2>&1";
  return qorv::test::wait_until([&] { return std::system(command.c_str()) == 0; }, std::chrono::seconds(60));
}

// Presses Escape in the window titled `title` until the windows titled from `prefix` are down to
// `left`; false when they never are.
bool cancel_dialog(const std::string& title, const std::string& prefix, int left) {
  const std::string command = "timeout 5 xdotool search --onlyvisible --name '^" + title +
                              "$' windowfocus --sync key Escape >/dev/null 2>&1";
  return qorv::test::wait_until([&] {
    (void)std::system(command.c_str());
    return qorv::test::wait_until([&] { return visible_windows(prefix) == left; }, std::chrono::seconds(3));
  }, std::chrono::seconds(60));
}

// Answers the byte call of a round once its dialogs are gone.
struct DropGate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  void set(bool value) {
    std::lock_guard lock(mutex);
    open = value;
    cv.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return open; });
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  const int dialogs = argc > 2 ? std::atoi(argv[2]) : 16;
  const int hold_seconds = argc > 3 ? std::atoi(argv[3]) : 15;
  qorv::test::TempDir dir;

  // A download whose body stops after 64 KiB of the 4 MiB it announced.
  httplib::Server server;
  std::atomic<int> cut{0};
  server.Get("/cut", [&](const httplib::Request&, httplib::Response& response) {
    response.set_header("Content-Disposition", "attachment; filename=part.3mf");
    response.set_content_provider(4 << 20, "application/octet-stream",
                                  [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                    if (offset >= 64 << 10) {
                                      ++cut;
                                      return false;
                                    }
                                    std::string chunk(16 << 10, 'x');
                                    return sink.write(chunk.data(), chunk.size());
                                  });
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });

  fw::Builder builder;
  builder.config({"Late answer soak", "0.1.0", "org.quorvane.LateAnswerSoak", "", {}});
  builder.uri_scheme("qorv", [](const fw::SchemeRequest&) { return fw::SchemeResponse{200, "text/html", {}, page}; });
  builder.on_stop_signal([](fw::App& app, std::string_view) { app.exit(0); });
  DropGate gate;
  std::optional<fw::App> handle;
  std::optional<fw::Window> main_window;
  builder.command_handler([&](fw::Invocation call) {
    if (call.command == "save") {
      // The dialogs wait on the event loop, as the program's own commands do.
      const int index = call.args.value("i", 0);
      fw::SaveDialog save{"Soak save " + std::to_string(index), "part" + std::to_string(index) + ".3mf",
                          dir.path(), {{"3MF", {"3mf"}}}, false, main_window};
      auto pick = [&handle, save, responder = call.responder] {
        handle->pick_save_path(save, [responder](std::optional<std::filesystem::path> path) {
          responder.resolve(path ? json(path->string()) : json(nullptr));
        });
      };
      if (index != 0) {
        pick();
        return true;
      }
      // A Replace question declined, and the dialog opens again, as for an existing name.
      handle->show_message({"Soak question", "part0.3mf already exists.\n\nReplace it?", fw::MessageKind::warning,
                            {"Replace", "Cancel"}, main_window},
                           [pick, responder = call.responder](fw::MessageAnswer answer) {
                             if (answer.button != "Cancel") return responder.reject("the question was not declined");
                             pick();
                           });
      return true;
    }
    if (call.command == "drop") {
      std::thread([&, responder = call.responder] {
        gate.wait();
        std::vector<std::uint8_t> bytes(drop_size);
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(i * 13);
        responder.resolve_bytes(std::move(bytes));
      }).detach();
      return true;
    }
    if (call.command == "echo") {
      call.responder.resolve(call.args);
      return true;
    }
    return false;
  });
  builder.setup([&](fw::App& app) -> std::expected<void, std::string> {
    handle = app;
    std::thread([&, app]() mutable {
      auto fail = [&](const std::string& why) {
        std::fprintf(stderr, "soak: %s\n", why.c_str());
        app.exit(1);
      };
      if (!app.add_capability({"soak", {"main"}, true, {},
                               {fw::command_permission("save"), fw::command_permission("drop"),
                                fw::command_permission("echo")}}))
        return fail("the capability was refused");
      fw::WindowOptions options;
      options.url = "qorv://localhost/";
      options.on_download = [](fw::Window&, const std::string&) { return true; };
      auto window = app.create_window(options);
      if (!window) return fail(window.error());
      main_window = *window;
      if (!qorv::test::wait_for_page(*window, "typeof window.call === 'function'", std::chrono::seconds(120)).is_boolean())
        return fail("the page did not load");
      std::size_t checked = 0;
      for (int round = 0; round <= rounds; ++round) {
        const bool last = round == rounds;  // a short one, ended by SIGTERM
        const int count = last ? 4 : dialogs;
        gate.set(false);
        // One dialog after the other, since the last one shown takes the keyboard: the first
        // after its Replace question was declined.
        (void)window->eval("window.results = {}; window.echoed = 0; call('save0', 'save', { i: 0 }); true");
        if (!press_keys("Soak question", "Tab Return")) return fail("no Replace question");
        for (int i = 0; i < count; ++i) {
          if (i > 0) (void)window->eval("call('save" + std::to_string(i) + "', 'save', { i: " + std::to_string(i) + " }); true");
          if (!qorv::test::wait_until([&] { return visible_windows("Soak save") == i + 1; }, std::chrono::seconds(120)))
            return fail("save dialog " + std::to_string(i) + " did not open");
        }
        (void)window->eval("call('drop', 'drop'); true");
        // Nothing touches a script meanwhile: WebKit drops its idle context.
        std::this_thread::sleep_for(std::chrono::seconds(hold_seconds));
        for (int i = count - 1; i >= 0; --i)  // the last one shown first
          if (!cancel_dialog("Soak save " + std::to_string(i), "Soak save", i)) return fail("a save dialog did not close");
        gate.set(true);
        if (last) {
          std::raise(SIGTERM);
          break;
        }
        const std::string expected = "Object.keys(window.results).length === " + std::to_string(count + 1);
        auto results = qorv::test::wait_for_page(*window, expected + " && window.results", std::chrono::seconds(120));
        if (!results.is_object()) return fail("not every call of round " + std::to_string(round) + " was answered");
        for (int i = 0; i < count; ++i) {
          if (results["save" + std::to_string(i)] != json{{"ok", nullptr}})
            return fail("save " + std::to_string(i) + " got " + results["save" + std::to_string(i)].dump());
        }
        if (results["drop"] != json{{"ok", drop_size}}) return fail("the byte answer got " + results["drop"].dump());
        const int cut_before = cut;
        (void)window->eval("download('http://127.0.0.1:" + std::to_string(port) + "/cut'); echoes(200); true");
        if (qorv::test::wait_for_page(*window, "window.echoed === 200", std::chrono::seconds(120)) != true)
          return fail("the quick calls were not all answered");
        if (!qorv::test::wait_until([&] { return cut > cut_before; }, std::chrono::seconds(60)))
          return fail("the download did not start");
        checked += std::size_t(count) + 201;
        std::printf("soak: round %d of %d: %d dialogs held %d s, %zu answers checked so far\n", round + 1, rounds,
                    count, hold_seconds, checked);
        std::fflush(stdout);
      }
    }).detach();
    return {};
  });
  auto app = builder.build();
  if (!app) std::fprintf(stderr, "%s\n", app.error().c_str());
  const int code = app ? app->run() : 1;
  server.stop();
  serving.join();
  std::printf("soak: ended with %d\n", code);
  return code;
}
