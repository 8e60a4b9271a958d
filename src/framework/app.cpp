/*
 * Builds an application from collected settings, runs its GTK loop and gives other code handles to
 * it. Builder gathers the settings, build checks them, starts the toolkit and moves them into one
 * AppShared, which the App handles share. Work for the loop goes through the shared queue: run
 * pushes the setup hook there before the loop starts, and request_exit pushes the teardown that
 * ends it. Windows and listeners are copied out under the shared mutex and called after it is
 * released. An application runs once; after that its queue is closed.
 */
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "framework/internal.h"
#include "platform/process.h"

namespace qorv::framework {

// Holds the settings between the chained Builder calls and build, which moves them on into
// AppShared, so a builder is good for one successful build.
struct BuilderParts {
  AppConfig config;
  std::map<std::type_index, std::shared_ptr<void>> states;
  // The chained setters have no way to return an error, so a repeated state type is noted here by
  // name and build reports the first one.
  std::vector<std::string> duplicate_states;
  std::shared_ptr<DialogLayer> dialogs;
  std::function<void(Window&, const WindowEvent&)> window_event_handler;
  std::function<bool(Invocation)> command_handler;
  std::function<bool(std::string_view)> command_known;
  std::map<std::string, std::function<SchemeResponse(const SchemeRequest&)>> schemes;
  std::function<std::expected<void, std::string>(App&)> setup;
  std::function<void(App&, std::string_view)> stop_signal_handler;
  bool single_instance = false;
  std::vector<std::string> argv;
  SecondLaunchHandler second_launch;
};

AppShared::~AppShared() {
  release_stop_signals(*this);
  queue.close();
  for (auto& [folder, context] : contexts) g_object_unref(context);
  if (gtk_app != nullptr) g_object_unref(gtk_app);
}

void AppShared::request_exit(int code) {
  bool expected = false;
  // The first request wins: after exit(0), a later request with code 1 returns here and the code
  // stays 0. This also keeps the teardown below from being queued twice.
  if (!exit_requested.compare_exchange_strong(expected, true)) return;
  exit_code = code;
  // The task owns a reference, so the state outlives the caller's handle until the teardown has
  // run.
  auto self = shared_from_this();
  queue.push({[self] {
                // Copied so that destroy_window runs without the mutex, and a change to the window
                // map meanwhile cannot break the iteration.
                std::vector<std::shared_ptr<WindowShared>> open;
                {
                  std::lock_guard lock(self->mutex);
                  for (auto& [label, window] : self->windows) open.push_back(window);
                }
                for (auto& window : open) destroy_window(*window);
                // The hook runs after the windows are destroyed but before the loop is told to
                // quit, and an exception in it does not stop the steps below.
                if (self->on_exit) {
                  App app(self);
                  run_guarded("the exit hook", [&] { self->on_exit(app, RunExit{self->exit_code.load()}); });
                }
                if (self->gtk_app != nullptr) {
                  // Pairs with the hold taken in run.
                  g_application_release(G_APPLICATION(self->gtk_app));
                  g_application_quit(G_APPLICATION(self->gtk_app));
                }
                // Only now that the exit's work is done: a question of the toolkit's own runs a
                // loop inside this one, which would otherwise never let it end.
                close_toolkit_questions();
              },
              {}});
}

// Builder ------------------------------------------------------------------------------------

Builder::Builder() : parts_(std::make_unique<BuilderParts>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::config(AppConfig config) {
  parts_->config = std::move(config);
  return *this;
}

Builder& Builder::single_instance(std::vector<std::string> argv, SecondLaunchHandler handler) {
  // These arguments serve twice: build hands them to an instance already running, and run passes
  // them to GApplication as this process's own command line.
  parts_->single_instance = true;
  parts_->argv = std::move(argv);
  parts_->second_launch = std::move(handler);
  return *this;
}

Builder& Builder::dialog_layer(std::shared_ptr<DialogLayer> layer) {
  parts_->dialogs = std::move(layer);
  return *this;
}

Builder& Builder::manage_erased(std::type_index type, const char* name, std::shared_ptr<void> value) {
  // emplace keeps the value registered first; the second is discarded and only its name is
  // remembered for the error.
  if (!parts_->states.emplace(type, std::move(value)).second) parts_->duplicate_states.emplace_back(name);
  return *this;
}

Builder& Builder::on_window_event(std::function<void(Window&, const WindowEvent&)> handler) {
  parts_->window_event_handler = std::move(handler);
  return *this;
}

Builder& Builder::command_handler(std::function<bool(Invocation)> handler) {
  parts_->command_handler = std::move(handler);
  return *this;
}

Builder& Builder::command_names(std::function<bool(std::string_view name)> known) {
  parts_->command_known = std::move(known);
  return *this;
}

Builder& Builder::uri_scheme(std::string scheme,
                             std::function<SchemeResponse(const SchemeRequest&)> handler) {
  // Registering a scheme again replaces its handler, unlike a managed state, where a repeat makes
  // build fail.
  parts_->schemes[std::move(scheme)] = std::move(handler);
  return *this;
}

Builder& Builder::setup(std::function<std::expected<void, std::string>(App&)> hook) {
  parts_->setup = std::move(hook);
  return *this;
}

Builder& Builder::on_stop_signal(std::function<void(App&, std::string_view)> handler) {
  parts_->stop_signal_handler = std::move(handler);
  return *this;
}

namespace {

// The pointers lead into the strings of `argv`, which must therefore stay alive and unchanged
// while the result is used. The closing null is not counted: callers pass argv.size() as the
// count.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& arg : argv) out.push_back(const_cast<char*>(arg.c_str()));
  out.push_back(nullptr);
  return out;
}

// GApplication emits this in the primary instance, both for its own launch and for launches handed
// over by later processes. The own launch is just noted; a remote one goes to the second-launch
// handler with its arguments and working folder. The returned 0 becomes the exit status of the
// process that was launched.
int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
  auto* app = static_cast<AppShared*>(data);
  if (!g_application_command_line_get_is_remote(command_line)) {
    app->own_command_line_seen = true;
    return 0;
  }
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  // Copied into strings before the array, which this function owns, is freed.
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(command_line);
  if (app->second_launch) {
    App handle(app->shared_from_this());
    // Guarded because the caller is GLib's C code, through which no exception may pass.
    run_guarded("the second-launch handler",
                [&] { app->second_launch(handle, std::move(args), cwd != nullptr ? cwd : ""); });
  }
  return 0;
}

// Why the toolkit found no display: the displays the environment names, or that it names none.
std::string display_problem() {
  // At most two names are collected, so the three returns cover every case: "wayland-0" and ":0"
  // give "the displays wayland-0 and :0 cannot be opened".
  std::vector<std::string> names;
  for (const char* variable : {"WAYLAND_DISPLAY", "DISPLAY"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') names.emplace_back(value);
  }
  if (names.empty()) return "no display is set (DISPLAY and WAYLAND_DISPLAY are empty)";
  if (names.size() == 1) return fmt::format("the display {} cannot be opened", names[0]);
  return fmt::format("the displays {} and {} cannot be opened", names[0], names[1]);
}

void set_default_icons(const std::vector<std::filesystem::path>& icons) {
  GList* list = nullptr;
  for (const auto& icon : icons) {
    // An icon that does not load is skipped. The list owns one reference to each image, given back
    // below after GTK has taken its own.
    if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(icon.c_str(), nullptr)) list = g_list_append(list, pixbuf);
  }
  if (list != nullptr) gtk_window_set_default_icon_list(list);
  g_list_free_full(list, g_object_unref);
}

}  // namespace

// Checks the settings before touching process-wide toolkit state, then creates the application and
// settles whether this process is the primary instance. Trouble with single-instance coordination
// is no error: the application is returned all the same and the reason is kept in unique_problem.
// When another instance already runs, this call does not return but ends the process.
std::expected<App, std::string> Builder::build() {
  if (!parts_->duplicate_states.empty())
    return std::unexpected(fmt::format("the managed state {} is registered twice", parts_->duplicate_states.front()));
  if (!g_application_id_is_valid(parts_->config.identifier.c_str()))
    return std::unexpected(fmt::format("the application identifier {} is not valid", parts_->config.identifier));
  for (const auto& [scheme, handler] : parts_->schemes) {
    if (scheme.empty() || scheme == "http" || scheme == "https" || scheme == "file")
      return std::unexpected(fmt::format("the URI scheme {} cannot be registered", scheme));
  }
  // The windows' class (WM_CLASS on X11, the application id on Wayland) is the identifier, so
  // that desktops match them with the desktop entry of that name.
  g_set_prgname(parts_->config.identifier.c_str());
  gdk_set_program_class(parts_->config.identifier.c_str());
  // Windows without a title of their own (the save dialogs) show the application's name, which
  // GLib would otherwise take from the program name, the identifier. GLib keeps one name per
  // process and warns when it is set again: the first application built names it.
  static std::once_flag named;
  std::call_once(named, [&] { g_set_application_name(parts_->config.product_name.c_str()); });
  // Unlike gtk_init, this reports a missing display instead of ending the process, so the caller
  // gets a message.
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(display_problem());

  auto shared = std::make_shared<AppShared>();
  shared->config = std::move(parts_->config);
  // The thread that calls build counts as the main thread from here on, so run belongs on the same
  // thread.
  shared->main_thread = std::this_thread::get_id();
  shared->states = std::move(parts_->states);
  shared->dialogs = parts_->dialogs ? std::move(parts_->dialogs) : make_gtk_dialog_layer();
  shared->window_event_handler = std::move(parts_->window_event_handler);
  shared->command_handler = std::move(parts_->command_handler);
  shared->command_known = std::move(parts_->command_known);
  shared->schemes = std::move(parts_->schemes);
  shared->setup = std::move(parts_->setup);
  shared->second_launch = std::move(parts_->second_launch);
  shared->argv = std::move(parts_->argv);
  shared->stop_signal_handler = std::move(parts_->stop_signal_handler);
  if (shared->stop_signal_handler) catch_stop_signals(shared);
  set_default_icons(shared->config.icons);

  // This flag routes launches through the "command-line" signal, which is how arguments of later
  // processes reach on_command_line. With NON_UNIQUE added below, GApplication neither looks for
  // another instance nor takes the name.
  GApplicationFlags flags = G_APPLICATION_HANDLES_COMMAND_LINE;
  if (!parts_->single_instance) flags = GApplicationFlags(flags | G_APPLICATION_NON_UNIQUE);
  shared->gtk_app = gtk_application_new(shared->config.identifier.c_str(), flags);
  // A plain pointer, since AppShared owns gtk_app and releases it in its destructor; an owning one
  // would tie the two into a cycle.
  g_signal_connect(shared->gtk_app, "command-line", G_CALLBACK(on_command_line), shared.get());

  if (!parts_->single_instance) {
    shared->unique_problem = "single-instance coordination is not configured";
    return App(shared);
  }
  GError* error = nullptr;
  // Registering here rather than leaving it to g_application_run tells whether this process is the
  // primary before any window or setup hook exists.
  if (!g_application_register(G_APPLICATION(shared->gtk_app), nullptr, &error)) {
    shared->unique_problem = fmt::format("single-instance coordination is off: {}", error->message);
    g_error_free(error);
    return App(shared);
  }
  if (g_application_get_is_remote(G_APPLICATION(shared->gtk_app))) {
    // Another instance runs: hand this launch over (arguments and working folder) and end.
    auto argv = c_argv(shared->argv);
    // In a remote instance this sends the command line to the primary and returns the status given
    // there.
    int status = g_application_run(G_APPLICATION(shared->gtk_app), int(shared->argv.size()), argv.data());
    // _Exit runs no destructors or exit handlers and need not flush streams, so buffered output is
    // written out first.
    std::fflush(nullptr);
    std::_Exit(status);
  }
  if (g_application_get_dbus_connection(G_APPLICATION(shared->gtk_app)) == nullptr) {
    // Without a session bus GApplication quietly runs as a non-unique instance.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    // The connection was requested just to learn why there is none; if one turns up after all, its
    // reference is dropped.
    if (bus != nullptr) g_object_unref(bus);
    shared->unique_problem = fmt::format("single-instance coordination is off: {}",
                                         error != nullptr ? error->message : "no session bus");
    if (error != nullptr) g_error_free(error);
    return App(shared);
  }
  shared->unique = true;
  return App(shared);
}

// App ----------------------------------------------------------------------------------------

App::App(std::shared_ptr<AppShared> shared) : shared_(std::move(shared)) {}

std::shared_ptr<void> App::state_of(std::type_index type) const {
  auto it = shared_->states.find(type);
  return it == shared_->states.end() ? nullptr : it->second;
}

const AppConfig& App::config() const { return shared_->config; }

bool App::on_main_thread() const { return shared_->on_main(); }

// Gives back the queue's answer and passes no cancel function, so a caller that depends on the
// task has to look at the result. post_or_cancel takes a second function for that case instead.
bool App::post(std::function<void()> task) { return shared_->queue.push({std::move(task), {}}); }

void App::post_or_cancel(std::function<void()> task, std::function<void()> cancel) {
  shared_->queue.push({std::move(task), std::move(cancel)});
}

void App::exit(int code) { shared_->request_exit(code); }

bool App::single_instance_active() const { return shared_->unique; }

std::string App::single_instance_problem() const { return shared_->unique_problem; }

void App::release_single_instance() {
  // The bus drops the name when the connection that owns it closes.
  GDBusConnection* connection = g_application_get_dbus_connection(G_APPLICATION(shared_->gtk_app));
  // Closing is synchronous, so a successor started after this call does not race with the close;
  // there is no connection when the application runs without a bus.
  if (connection != nullptr) g_dbus_connection_close_sync(connection, nullptr, nullptr);
}

std::shared_ptr<DialogLayer> App::dialog_layer() const { return shared_->dialogs; }

// Just composes the path and creates nothing: "/home/me/.local/share" with the identifier
// "org.example.App" gives "/home/me/.local/share/org.example.App". A relative base is refused, as
// it would depend on the working folder.
std::expected<std::filesystem::path, std::string> App::local_data_dir() const {
  const char* base = g_get_user_data_dir();
  if (base == nullptr || *base == '\0' || !std::filesystem::path(base).is_absolute())
    return std::unexpected(std::string("the local data folder is unknown"));
  return std::filesystem::path(base) / shared_->config.identifier;
}

// Blocks until the loop ends and returns the code of the request that ended it. A call during or
// after a run returns 1 at once and leaves its hook unused.
int App::run(std::function<void(App&, const RunExit&)> on_exit) {
  // A reference of its own keeps the state alive even if this handle goes away during the loop.
  auto shared = shared_;
  if (shared->running || shared->loop_ended) return 1;
  shared->running = true;
  shared->on_exit = std::move(on_exit);
  // Handling the own command line opens no window, so without this hold GApplication could find
  // nothing to wait for and return at once.
  g_application_hold(G_APPLICATION(shared->gtk_app));
  shared->queue.push({[shared] {
                        if (!shared->setup) return;
                        App app(shared);
                        std::expected<void, std::string> result;
                        // `result` starts out as success, so a hook that threw has to be turned
                        // into an error here or it would pass for a finished setup.
                        if (!run_guarded("the setup hook", [&] { result = shared->setup(app); }))
                          result = std::unexpected(std::string("it threw"));
                        if (!result) {
                          std::fprintf(stderr, "setup failed: %s\n", result.error().c_str());
                          // A failed setup leaves through the normal teardown, so windows it
                          // already made are destroyed and the exit hook still runs.
                          shared->request_exit(1);
                        }
                      },
                      {}});
  auto argv = c_argv(shared->argv);
  g_application_run(G_APPLICATION(shared->gtk_app), int(shared->argv.size()), argv.data());
  shared->loop_ended = true;
  // The loop no longer takes tasks, so the queue is closed before the remaining work.
  shared->queue.close();
  // What comes after the run (an update's hand-off) may take a while: no dialog of the run stays.
  if (shared->dialogs) shared->dialogs->close_open_dialogs();
  // Let the toolkit finish what the windows' destruction started.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  return shared->exit_code;
}

void App::set_system_prefers_dark(std::optional<bool> prefers_dark) {
  // The bool just gives `call` something to return, and its outcome is ignored. The preference is
  // stored before apply_colour_scheme, which receives nothing but the shared state.
  auto shared = shared_;
  (void)shared->call<bool>([shared, prefers_dark]() -> std::expected<bool, std::string> {
    shared->system_prefers_dark = prefers_dark;
    apply_colour_scheme(*shared);
    return true;
  });
}

std::optional<MonitorInfo> App::primary_monitor() {
  auto result = shared_->call<std::optional<MonitorInfo>>([]() -> std::expected<std::optional<MonitorInfo>, std::string> {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return std::optional<MonitorInfo>();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // Wayland names no primary monitor, so the first one stands in for it.
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return std::optional<MonitorInfo>();
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    // GDK measures the work area in logical pixels; multiplying gives device pixels, so 1920 x
    // 1040 at scale 2 is reported as 3840 x 2080.
    const int scale = gdk_monitor_get_scale_factor(monitor);
    return std::optional<MonitorInfo>(MonitorInfo{double(area.width) * scale, double(area.height) * scale, double(scale)});
  });
  // A failed call and a display without monitors look the same to the caller: no value.
  return result ? *result : std::nullopt;
}

std::expected<Window, std::string> App::create_window(WindowOptions options) {
  auto shared = shared_;
  // GTK objects belong to the main thread, so the building goes through `call`; the lambda is
  // mutable so that it can move the options on.
  auto built = shared->call<std::shared_ptr<WindowShared>>(
      [shared, options = std::move(options)]() mutable { return build_window(shared, std::move(options)); });
  if (!built) return std::unexpected(built.error());
  return Window(*built);
}

std::optional<Window> App::window(const std::string& label) const {
  std::lock_guard lock(shared_->mutex);
  auto it = shared_->windows.find(label);
  if (it == shared_->windows.end()) return std::nullopt;
  return Window(it->second);
}

std::expected<void, std::string> App::emit(const std::string& event, const nlohmann::ordered_json& payload) {
  std::vector<std::shared_ptr<WindowShared>> targets;
  {
    std::lock_guard lock(shared_->mutex);
    for (auto& [label, window] : shared_->windows) targets.push_back(window);
  }
  if (targets.empty()) return std::unexpected(std::string("there is no window to send the event to"));
  for (auto& window : targets) {
    auto sent = Window(window).emit(event, payload);
    // The first failure ends the sending: windows earlier in the list have received the event,
    // later ones have not.
    if (!sent) return sent;
  }
  return {};
}

std::uint64_t App::listen(const std::string& event, std::function<void(const PageEvent&)> handler) {
  std::lock_guard lock(shared_->mutex);
  // The number is taken under the mutex, so two threads listening at once get different ids.
  const std::uint64_t id = shared_->next_listener++;
  shared_->listeners.emplace(id, Listener{event, std::move(handler)});
  return id;
}

void App::unlisten(std::uint64_t id) {
  std::lock_guard lock(shared_->mutex);
  // An unknown id removes nothing. A handler that deliver_page_event has already copied may still
  // run once after this returns.
  shared_->listeners.erase(id);
}

void AppShared::deliver_page_event(const PageEvent& event) {
  // Copies of the handlers are called without the mutex, so a handler can itself call listen or
  // unlisten. Each is guarded separately, and one that throws does not keep the next from running.
  std::vector<std::function<void(const PageEvent&)>> handlers;
  {
    std::lock_guard lock(mutex);
    for (auto& [id, listener] : listeners)
      if (listener.event == event.name) handlers.push_back(listener.handler);
  }
  for (auto& handler : handlers) run_guarded("an event listener", [&] { handler(event); });
}

// Dialogs ------------------------------------------------------------------------------------

void App::show_message(MessageDialog dialog, std::function<void(MessageAnswer)> done) {
  // Captured by shared pointer, so the layer lives until the task has run even when the handle is
  // gone. The task has no cancel function: if it never runs, `done` is not called.
  auto layer = shared_->dialogs;
  shared_->queue.push({[layer, dialog = std::move(dialog), done = std::move(done)]() mutable {
                         layer->show_message(dialog, [done = std::move(done)](MessageAnswer answer) {
                           // The answer arrives in a toolkit callback: nothing may be thrown into it.
                           if (done) run_guarded("a message dialog's answer", [&] { done(std::move(answer)); });
                         });
                       },
                       {}});
}

namespace {

// Waits off the main thread for an answer delivered on the main thread.
template <class T>
std::optional<T> wait_for_answer(AppShared& shared, std::function<void(std::function<void(T)>)> start) {
  // On the main thread the wait would block the very loop that has to show the dialog and deliver
  // its answer.
  if (shared.on_main()) return std::nullopt;
  // Shared by the waiting thread and the callbacks, so a callback that fires after the wait has
  // ended still finds valid memory.
  struct Slot {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::optional<T> value;
  };
  auto slot = std::make_shared<Slot>();
  auto finish = [slot](std::optional<T> value) {
    std::lock_guard lock(slot->mutex);
    // The first result counts, whether an answer or a cancellation; a second one is ignored.
    if (slot->done) return;
    slot->done = true;
    slot->value = std::move(value);
    slot->cv.notify_all();
  };
  // The second function wakes the waiter with no value if the task is cancelled, which would
  // otherwise leave it waiting for good.
  shared.queue.push({[start, finish] { start([finish](T value) { finish(std::move(value)); }); },
                     [finish] { finish(std::nullopt); }});
  std::unique_lock lock(slot->mutex);
  // Checking `done` covers an answer that arrived before the wait began as well as spurious
  // wake-ups.
  slot->cv.wait(lock, [&] { return slot->done; });
  return std::move(slot->value);
}

// The answer of a file dialog, called in a toolkit callback: nothing may be thrown into it.
App::PathChosen guarded(App::PathChosen done) {
  return [done = std::move(done)](std::optional<std::filesystem::path> path) {
    run_guarded("a file dialog's answer", [&] { done(std::move(path)); });
  };
}

}  // namespace

// No value means that no answer came, either because the call was made on the main thread or
// because the task was cancelled.
std::optional<MessageAnswer> App::show_message_blocking(MessageDialog dialog) {
  auto layer = shared_->dialogs;
  return wait_for_answer<MessageAnswer>(*shared_, [layer, dialog](std::function<void(MessageAnswer)> done) {
    layer->show_message(dialog, std::move(done));
  });
}

void App::pick_save_path(SaveDialog dialog, PathChosen done) {
  auto layer = shared_->dialogs;
  // The task moves the dialog's callback out of itself, hence mutable, and so can run just once.
  shared_->queue.push({[layer, dialog = std::move(dialog), done = std::move(done)]() mutable {
                         layer->show_save(dialog, guarded(std::move(done)));
                       },
                       {}});
}

void App::pick_open_path(OpenDialog dialog, PathChosen done) {
  auto layer = shared_->dialogs;
  shared_->queue.push({[layer, dialog = std::move(dialog), done = std::move(done)]() mutable {
                         layer->show_open(dialog, guarded(std::move(done)));
                       },
                       {}});
}

// Opener -------------------------------------------------------------------------------------

std::expected<void, App::OpenError> App::open_url(const std::string& url) {
  // The inner result carries three outcomes: true for opened, false for cancelled and an error
  // text for the rest. They are told apart below to fill OpenError, whose first field marks a
  // cancellation.
  auto result = shared_->call<bool>([url]() -> std::expected<bool, std::string> {
    GError* error = nullptr;
    // The application opened gets the environment this process inherited, without the switches
    // this process set for itself.
    GAppLaunchContext* launch = nullptr;
    // With no names to remove, the context stays null and GLib launches with the environment as it
    // is.
    if (!platform::own_environment_names().empty()) {
      launch = g_app_launch_context_new();
      for (const auto& name : platform::own_environment_names()) g_app_launch_context_unsetenv(launch, name.c_str());
    }
    const bool launched = g_app_info_launch_default_for_uri(url.c_str(), launch, &error);
    if (launch != nullptr) g_object_unref(launch);
    if (launched) return true;
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    // The text is copied before g_error_free releases the memory it comes from.
    std::string message = error != nullptr ? error->message : "the link could not be opened";
    if (error != nullptr) g_error_free(error);
    if (cancelled) return false;
    return std::unexpected(message);
  });
  if (!result) return std::unexpected(OpenError{false, result.error()});
  if (!*result) return std::unexpected(OpenError{true, "the operation was cancelled"});
  return {};
}

}  // namespace qorv::framework
