#pragma once

// Framework internals shared by its .cpp files; includes the toolkit headers, so only files in
// src/framework/ include it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "framework/app.h"
#include "framework/bytes_server.h"
#include "framework/page_scripts.h"

namespace qorv::framework {

// The script world of the bridge's isolated half and the name of its message handler.
inline constexpr const char* bridge_world = "qorv-bridge";
inline constexpr const char* bridge_handler = "qorv";

// Runs application code called from a toolkit callback: an exception does not cross into the
// toolkit but is written to standard error. False when `fn` threw.
bool run_guarded(const char* what, const std::function<void()>& fn);

// Work for the main loop, drained by one idle source at a time. After `close`, pushes fail and
// the queued tasks' cancel functions run instead.
class MainQueue {
 public:
  struct Task {
    std::function<void()> run;
    std::function<void()> cancel;
  };
  bool push(Task task);
  void close();

 private:
  static gboolean drain(gpointer self);
  std::mutex mutex_;
  std::deque<Task> tasks_;
  bool closed_ = false;
  bool scheduled_ = false;
  guint source_ = 0;
};

struct Listener {
  std::string event;
  std::function<void(const PageEvent&)> handler;
};

struct WindowShared;

struct AppShared : std::enable_shared_from_this<AppShared> {
  AppConfig config;
  std::thread::id main_thread;
  MainQueue queue;
  std::map<std::type_index, std::shared_ptr<void>> states;
  std::shared_ptr<DialogLayer> dialogs;
  std::function<void(Window&, const WindowEvent&)> window_event_handler;
  std::function<bool(Invocation)> command_handler;
  std::function<bool(std::string_view)> command_known;  // none: every name may be one
  std::map<std::string, std::function<SchemeResponse(const SchemeRequest&)>> schemes;
  std::function<std::expected<void, std::string>(App&)> setup;
  std::function<void(App&, std::string_view)> stop_signal_handler;
  std::vector<guint> stop_signal_sources;  // main thread
  SecondLaunchHandler second_launch;
  std::vector<std::string> argv;

  GtkApplication* gtk_app = nullptr;  // main thread
  bool unique = false;
  std::string unique_problem;
  bool own_command_line_seen = false;  // main thread

  std::mutex mutex;  // guards the fields below up to `next_listener`
  std::map<std::string, std::shared_ptr<WindowShared>> windows;
  std::map<std::uint64_t, Listener> listeners;
  std::vector<Capability> capabilities;
  std::uint64_t next_listener = 1;

  BytesServer bytes;  // raw byte answers, fetched by the pages

  std::atomic<bool> exit_requested{false};
  std::atomic<int> exit_code{0};
  std::atomic<bool> loop_ended{false};
  bool running = false;   // main thread
  bool ever_had_window = false;  // main thread
  std::function<void(App&, const RunExit&)> on_exit;

  // Web contexts by data folder, shared by the windows that use the same one (main thread).
  std::map<std::string, WebKitWebContext*> contexts;

  // The windows' colour scheme (main thread). GTK 3 keeps one preference per screen, and WebKit
  // answers the page's prefers-color-scheme from it.
  Theme chosen_theme = Theme::system;
  std::optional<bool> system_prefers_dark;   // the desktop's preference, as the application told it
  std::optional<gboolean> toolkit_prefers_dark;  // GTK's own setting from before the first change

  ~AppShared();

  bool on_main() const { return std::this_thread::get_id() == main_thread; }
  // Runs `fn` on the main thread and waits for its result; `ended` when the loop ended first.
  template <class T>
  std::expected<T, std::string> call(std::function<std::expected<T, std::string>()> fn);
  void request_exit(int code);
  WebKitWebContext* context_for(const std::filesystem::path& data_directory);
  bool admitted(const std::string& window, const std::string& origin, std::string_view permission);
  void deliver_page_event(const PageEvent& event);
};

inline constexpr const char* loop_ended_text = "the event loop has ended";

template <class T>
std::expected<T, std::string> AppShared::call(std::function<std::expected<T, std::string>()> fn) {
  if (on_main()) return fn();
  struct Slot {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<std::expected<T, std::string>> value;
  };
  auto slot = std::make_shared<Slot>();
  auto put = [slot](std::expected<T, std::string> v) {
    std::lock_guard lock(slot->mutex);
    slot->value = std::move(v);
    slot->cv.notify_all();
  };
  queue.push({[fn, put] { put(fn()); }, [put] { put(std::unexpected(std::string(loop_ended_text))); }});
  std::unique_lock lock(slot->mutex);
  slot->cv.wait(lock, [&] { return slot->value.has_value(); });
  return std::move(*slot->value);
}

struct WindowShared : std::enable_shared_from_this<WindowShared> {
  std::string label;
  std::weak_ptr<AppShared> app;
  WindowOptions options;
  // Main thread only:
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  // Holds the web view of a window that was made hidden, until it is first shown.
  GtkWidget* offscreen = nullptr;
  // The handlers that keep that view undrawn until its first document is committed.
  gulong skip_draws = 0, first_commit = 0;
  std::atomic<bool> closed{false};  // read on any thread
  std::map<std::string, int> page_listens;  // events the current page listens to
  std::atomic<std::uint64_t> page_generation{0};
  bool drag_inside = false;
  guint pending_leave = 0;  // idle source that reports a leave not followed by a drop
  // The last mouse button press on the page, for start_dragging.
  guint press_button = 0;
  double press_root_x = 0, press_root_y = 0;
  guint32 press_time = 0;
  GtkCssProvider* background_css = nullptr;  // the window's colour behind the web view
  std::vector<std::shared_ptr<void>> kept;   // released when the window is destroyed

  // Runs a script in the bridge's isolated world; fire and forget. Main thread.
  void run_in_bridge(const std::string& script);
  // Sends a message object to the page's half of the bridge. Main thread.
  void deliver(const nlohmann::ordered_json& message);
};

// Handles one call that arrived from a page. Main thread.
void handle_page_call(const std::shared_ptr<WindowShared>& window, const std::string& text,
                      WebKitScriptMessageReply* reply);
// A hidden window's web view paints in an offscreen window until the window is first shown
// (hidden_window_painting.cpp). Main thread.
void paint_while_hidden(WindowShared& window);
void move_view_into_window(WindowShared& window);
void drop_offscreen(WindowShared& window);
// Builds the GTK window and its web view. Main thread.
std::expected<std::shared_ptr<WindowShared>, std::string> build_window(const std::shared_ptr<AppShared>& app,
                                                                       WindowOptions options);
// Closes a window's GTK side. Main thread.
void destroy_window(WindowShared& window);
// Sets GTK's dark-theme preference from the chosen theme and the desktop's preference. Main thread.
void apply_colour_scheme(AppShared& app);
// From now on SIGINT, SIGTERM and SIGHUP call the application's stop-signal handler on the main
// loop (stop_signals.cpp). Main thread.
void catch_stop_signals(const std::shared_ptr<AppShared>& app);
// Gives the three signals their default action back. Main thread.
void release_stop_signals(AppShared& app);
// Closes the questions asked in a loop of their own (a save dialog's "replace it?", a message box
// shown after the main loop), as if the window manager closed them, so that the loop around them
// can end (dialogs_gtk.cpp). Main thread.
void close_toolkit_questions();

}  // namespace qorv::framework
