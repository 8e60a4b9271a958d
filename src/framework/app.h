#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/capability.h"
#include "framework/dialogs.h"
#include "framework/ipc.h"
#include "framework/window.h"

namespace qorv::framework {

struct AppShared;
struct BuilderParts;

// What the application is built with.
struct AppConfig {
  std::string product_name = "App";
  std::string version = "0.0.0";
  std::string identifier = "org.example.App";  // reverse-domain application id (single instance)
  std::string description;
  std::vector<std::filesystem::path> icons;    // window icons (PNG files)
};

// A request on a registered URI scheme.
struct SchemeRequest {
  std::string uri;
  std::string path;
  std::string method;
};

// The answer to a scheme request.
struct SchemeResponse {
  int status = 200;
  std::string mime_type = "text/html";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// An event the page emitted. `payload` is the JSON text of its payload, none when it sent none.
struct PageEvent {
  std::string name;
  std::optional<std::string> payload;
  std::string origin;        // ASCII origin of the emitting top-level page
  std::string window_label;
};

// Run events of the event loop the application sees. `Exit` is delivered once, on the main
// thread, when the loop is about to end, before `run` returns.
struct RunExit {
  int code = 0;
};

// A later launch handed over by single-instance coordination: its arguments (program first) and
// working folder.
using SecondLaunchHandler =
    std::function<void(class App& app, std::vector<std::string> args, std::string cwd)>;

// The application handle: cheap to copy, every method may be called from any thread unless it
// says otherwise.
class App {
 public:
  // Made by `Builder::build`. Any thread.
  explicit App(std::shared_ptr<AppShared> shared);

  // Managed state registered with the builder, or null when the type was never registered.
  // Any thread.
  template <class T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(state_of(std::type_index(typeid(T))));
  }

  const AppConfig& config() const;  // Any thread.

  // Makes a web-view window. Fails when the label is taken or the loop has ended. Any thread
  // (off the main thread it waits for the loop).
  std::expected<Window, std::string> create_window(WindowOptions options);
  // The window with this label, if it exists. Any thread.
  std::optional<Window> window(const std::string& label) const;

  // Sends an event to every window's page, the payload's keys in their order. Fails when there
  // is no window. Any thread.
  std::expected<void, std::string> emit(const std::string& event, const nlohmann::ordered_json& payload);
  // Calls `handler` on the main thread for each page emit of `event`; returns an id for unlisten.
  // Any thread.
  std::uint64_t listen(const std::string& event, std::function<void(const PageEvent&)> handler);
  // Any thread.
  void unlisten(std::uint64_t id);

  // Grants a capability from now on. Fails for an empty or duplicate identifier, a remote origin
  // that is not a URL with a host, or no windows. Any thread.
  std::expected<void, std::string> add_capability(Capability capability);

  // The dialog layer registered with the builder (the GTK one by default). Any thread.
  std::shared_ptr<DialogLayer> dialog_layer() const;
  // Shows a message dialog without waiting; `done` (optional) gets the answer on the main
  // thread. When the loop ends first, `done` is dropped without a call. Any thread.
  void show_message(MessageDialog dialog, std::function<void(MessageAnswer)> done = {});
  // Shows a message dialog and waits for the answer; none when the loop ended first. Any thread
  // except the main thread.
  std::optional<MessageAnswer> show_message_blocking(MessageDialog dialog);
  // Shows the save / open dialog without waiting: `done` gets the chosen path, none when the user
  // cancelled, once, on the main thread. When the loop ends first, `done` is dropped without a
  // call. Any thread.
  using PathChosen = std::function<void(std::optional<std::filesystem::path>)>;
  void pick_save_path(SaveDialog dialog, PathChosen done);
  void pick_open_path(OpenDialog dialog, PathChosen done);

  // Opens `url` with the system's default application. The error tells whether the user
  // cancelled the choice of application. Any thread.
  struct OpenError {
    bool cancelled = false;
    std::string message;
  };
  std::expected<void, OpenError> open_url(const std::string& url);

  // The desktop's colour preference (true: dark), which windows of the theme `system` and their
  // pages' prefers-color-scheme follow; none when it is unknown, and GTK's own setting holds.
  // Any thread (off the main thread it waits for the loop).
  void set_system_prefers_dark(std::optional<bool> prefers_dark);

  // The primary monitor (or the first one) through the event loop; none without one. Any thread.
  std::optional<MonitorInfo> primary_monitor();

  // The user's local data folder followed by the application identifier. Any thread.
  std::expected<std::filesystem::path, std::string> local_data_dir() const;

  // True when this process is the registered primary instance on the session bus; false when it
  // runs non-unique (no session bus, or no single-instance handler). Any thread, after build.
  bool single_instance_active() const;
  // Why single-instance coordination is off, when it is; empty otherwise. Any thread.
  std::string single_instance_problem() const;
  // Gives up this process's single-instance registration, so that a copy of the program
  // started from here on becomes the primary instance instead of handing its launch to this one.
  // For the end of the run (after the event loop). Main thread.
  void release_single_instance();

  // Runs `task` on the main thread; false when the loop has ended (the task is dropped).
  // Any thread; on the main thread the task is queued, not run at once.
  bool post(std::function<void()> task);
  // Runs `task` on the main thread and gives its result through the future; the future holds
  // none when the loop ended before the task ran. On the main thread it runs at once.
  template <class T>
  std::future<std::optional<T>> run_on_main(std::function<T()> task) {
    auto promise = std::make_shared<std::promise<std::optional<T>>>();
    auto future = promise->get_future();
    if (on_main_thread()) {
      promise->set_value(task());
      return future;
    }
    post_or_cancel([promise, task = std::move(task)] { promise->set_value(task()); },
                   [promise] { promise->set_value(std::nullopt); });
    return future;
  }
  // True on the thread that built the application. Any thread.
  bool on_main_thread() const;

  // Calls `ready` once, on the main thread, when `fd` becomes readable (argument true) or reports
  // an error instead (false). `fd` must stay open until then; `ready` may own it. When the loop
  // ends first, `ready` is never called. False when the loop has already ended. Any thread.
  bool when_readable(int fd, std::function<void(bool readable)> ready);

  // Ends the event loop with `code`; the first request wins. Any thread.
  void exit(int code);

  // Runs the event loop until `exit` (or the last window closing, code 0) and returns the exit
  // code. `on_exit` runs on the main thread before the loop returns. Main thread only, once.
  int run(std::function<void(App&, const RunExit&)> on_exit = {});

  // For the framework's own use. Any thread.
  const std::shared_ptr<AppShared>& shared() const { return shared_; }

 private:
  std::shared_ptr<void> state_of(std::type_index type) const;
  // `cancel` runs (on any thread) instead of `task` when the loop has ended.
  void post_or_cancel(std::function<void()> task, std::function<void()> cancel);

  std::shared_ptr<AppShared> shared_;
};

// Collects everything the application is made of, then builds it. Main thread only: the thread
// that calls `build` is the application's main thread.
class Builder {
 public:
  // Main thread only, like every method of the builder.
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  // Product name, version, identifier and icons. Main thread.
  Builder& config(AppConfig config);
  // Single-instance coordination: `argv` (program first) is handed to the primary instance when
  // one runs, and this process then ends with exit code 0 inside `build`. In the primary,
  // `handler` is called on the main thread for each later launch. Main thread.
  Builder& single_instance(std::vector<std::string> argv, SecondLaunchHandler handler);
  // The dialog layer (default: the GTK one). Main thread.
  Builder& dialog_layer(std::shared_ptr<DialogLayer> layer);
  // Managed state of type T, reachable through `App::state<T>()`. Registering a type twice makes
  // `build` fail. Main thread.
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    return manage_erased(std::type_index(typeid(T)), typeid(T).name(), std::move(value));
  }
  // `handler` is called on the main thread for drag-and-drop events of every window. Main thread.
  Builder& on_window_event(std::function<void(Window&, const WindowEvent&)> handler);
  // Application commands: `handler` is called on the main thread for each admitted page call
  // whose name is not one of the bridge's own; it returns false when it does not know the command
  // (the page's call is then rejected with "command <name> not found") and must not block.
  // Main thread.
  Builder& command_handler(std::function<bool(Invocation)> handler);
  // The names of the application commands: a page call of any other name (the bridge's own
  // aside) is rejected with "command <name> not found" before its permission is looked at.
  // Without it, every admitted name goes to the command handler. Main thread.
  Builder& command_names(std::function<bool(std::string_view name)> known);
  // A URI scheme (lower case) whose every request is answered by `handler` on the main thread.
  // Its pages are the application's own pages (local capabilities). Main thread.
  Builder& uri_scheme(std::string scheme, std::function<SchemeResponse(const SchemeRequest&)> handler);
  // `hook` runs once on the main thread when the event loop is ready; an error ends the loop with
  // code 1 after printing it on standard error. Main thread.
  Builder& setup(std::function<std::expected<void, std::string>(App&)> hook);
  // SIGINT, SIGTERM and SIGHUP no longer end the process at once: from `build` on, each one calls
  // `handler` on the main thread with the signal's name ("SIGTERM") while the event loop runs,
  // and is ignored once the loop has ended. Main thread.
  Builder& on_stop_signal(std::function<void(App& app, std::string_view signal)> handler);

  // Opens the display and makes the application; this thread becomes its main thread. Fails with
  // the toolkit's error text. Main thread.
  std::expected<App, std::string> build();

 private:
  Builder& manage_erased(std::type_index type, const char* name, std::shared_ptr<void> value);
  std::unique_ptr<BuilderParts> parts_;
};

}  // namespace qorv::framework
