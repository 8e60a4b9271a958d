// Page-command round trip through the bridge: the page calls a command that answers at once,
// 1,000 times one after another (each call waits for the previous answer). The time between two
// calls arriving at the native side is one full round trip; the page's own clock is too coarse.
// Reports the median, 90th percentile and maximum in milliseconds (target: median below 0.5 ms).
// Also times an event sent to the page whose listener answers with an event of its own.
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "framework/app.h"
#include "framework/capability.h"

namespace fw = qorv::framework;

namespace {

constexpr const char* page = R"(<!doctype html><script>
window.runCalls = async (count) => {
  for (let i = 0; i < count; i++) await __QORV__.invoke('ping', { i });
  window.callsDone = true;
};
__QORV__.listen('bench:tick', (e) => { __QORV__.emit('bench:tock', e.payload); });
</script>)";

nlohmann::json wait_for(fw::Window& window, const std::string& expression) {
  for (int i = 0; i < 3000; ++i) {
    auto value = window.eval(expression);
    if (value && !value->is_null() && *value != false) return *value;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return nullptr;
}

}  // namespace

int main() {
  fw::Builder builder;
  builder.config({"Bridge bench", "0.1.0", "org.quorvane.BridgeBench", "", {}});
  builder.uri_scheme("qorv", [](const fw::SchemeRequest&) { return fw::SchemeResponse{200, "text/html", {}, page}; });
  std::vector<std::chrono::steady_clock::time_point> arrivals;  // main thread until the calls are done
  arrivals.reserve(1100);
  builder.command_handler([&](fw::Invocation call) {
    arrivals.push_back(std::chrono::steady_clock::now());
    call.responder.resolve(call.args);
    return true;
  });
  int status = 1;
  builder.setup([&](fw::App& app) -> std::expected<void, std::string> {
    std::thread([app, &status, &arrivals]() mutable {
      auto added = app.add_capability({"bench", {"main"}, true, {},
                                       {fw::command_permission("ping"), std::string(fw::permission::listen),
                                        std::string(fw::permission::emit)}});
      fw::WindowOptions options;
      options.url = "qorv://localhost/";
      auto window = app.create_window(options);
      if (!added || !window) {
        std::fprintf(stderr, "could not open the window\n");
        app.exit(1);
        return;
      }
      wait_for(*window, "typeof window.runCalls === 'function'");
      window->eval("runCalls(50); true");  // warm up
      wait_for(*window, "window.callsDone === true");
      app.run_on_main<bool>([&] { arrivals.clear(); return true; }).get();
      window->eval("window.callsDone = false; runCalls(1001); true");
      wait_for(*window, "window.callsDone === true");
      std::vector<double> call_ms;
      app.run_on_main<bool>([&] {
        for (std::size_t i = 1; i < arrivals.size(); ++i)
          call_ms.push_back(std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count());
        return true;
      }).get();

      // An event to the page and the page's event back, one at a time.
      std::mutex mutex;
      std::condition_variable cv;
      int tocks = 0;
      app.listen("bench:tock", [&](const fw::PageEvent&) {
        std::lock_guard lock(mutex);
        ++tocks;
        cv.notify_all();
      });
      std::vector<double> event_ms;
      for (int i = 0; i < 200; ++i) {
        const auto start = std::chrono::steady_clock::now();
        (void)app.emit("bench:tick", i);
        std::unique_lock lock(mutex);
        cv.wait_for(lock, std::chrono::seconds(5), [&] { return tocks == i + 1; });
        event_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      }
      std::sort(call_ms.begin(), call_ms.end());
      std::sort(event_ms.begin(), event_ms.end());
      if (call_ms.size() != 1000) {
        std::fprintf(stderr, "only %zu calls were timed\n", call_ms.size());
        app.exit(1);
        return;
      }
      std::printf("page command round trip over %zu calls: median %.3f ms, p90 %.3f ms, max %.3f ms\n",
                  call_ms.size(), call_ms[call_ms.size() / 2], call_ms[call_ms.size() * 9 / 10], call_ms.back());
      std::printf("event to the page and its event back over %zu: median %.3f ms\n", event_ms.size(),
                  event_ms[event_ms.size() / 2]);
      status = call_ms[call_ms.size() / 2] < 0.5 ? 0 : 2;
      app.exit(status);
    }).detach();
    return {};
  });
  auto app = builder.build();
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return 1;
  }
  return app->run();
}
