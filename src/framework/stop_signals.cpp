// The signals that ask a program to stop (a terminal's Ctrl+C or hang-up, a session's logout,
// `kill`) reach the application through its main loop, where it can end the way closing its
// window does, instead of ending the process on the spot.
#include <csignal>

#include <glib-unix.h>

#include "framework/internal.h"

namespace qorv::framework {
namespace {

struct StopSignal {
  std::weak_ptr<AppShared> app;
  const char* name;
};

gboolean on_stop_signal(gpointer data) {
  auto* stop = static_cast<StopSignal*>(data);
  auto app = stop->app.lock();
  if (!app || !app->stop_signal_handler) return G_SOURCE_CONTINUE;
  // Once the loop has ended the application is on its way out already; only a message it shows
  // on the way (an update that could not be applied) would hold it, so that one is answered.
  if (app->loop_ended) {
    close_toolkit_questions();
    return G_SOURCE_CONTINUE;
  }
  App handle(app);
  run_guarded("the stop-signal handler", [&] { app->stop_signal_handler(handle, stop->name); });
  return G_SOURCE_CONTINUE;
}

}  // namespace

void catch_stop_signals(const std::shared_ptr<AppShared>& app) {
  const std::pair<int, const char*> signals[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
  for (const auto& [number, name] : signals) {
    auto* stop = new StopSignal{app, name};
    app->stop_signal_sources.push_back(g_unix_signal_add_full(
        G_PRIORITY_DEFAULT, number, on_stop_signal, stop, [](gpointer data) { delete static_cast<StopSignal*>(data); }));
  }
}

void release_stop_signals(AppShared& app) {
  for (guint source : app.stop_signal_sources) g_source_remove(source);
  app.stop_signal_sources.clear();
}

}  // namespace qorv::framework
