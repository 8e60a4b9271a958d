/*
 * Builds GTK windows that each hold a WebKitGTK web view, and carries the calls of `Window`
 * handles to them on the main thread. `build_window` checks the options, prepares the view's
 * scripts and context, connects the signals, enters the window in the application's map and starts
 * the page last. From then on the signal callbacks pass navigation, downloads, drags and page
 * calls to the handlers in `WindowOptions` or `AppShared`. `on_destroy` undoes the wiring, marks
 * the shared state closed and requests the application's exit when no window is left. The map is
 * guarded by the application's mutex, while the GTK and WebKit pointers are used on the main
 * thread.
 */
#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "framework/internal.h"
#include "json_text.h"
#include "platform/private_folders.h"

namespace qorv::framework {

namespace {

// Also the answer when the application itself is gone, so callers need not tell the two cases
// apart.
constexpr const char* closed_text = "the window is closed";

// GDK takes channels from 0 to 1: a channel of 51 becomes 0.2, and 255 becomes 1.
GdkRGBA to_rgba(Color color) {
  return GdkRGBA{color.red / 255.0, color.green / 255.0, color.blue / 255.0, color.alpha / 255.0};
}

// Colours a window through one CSS provider that is made on the first call and reloaded
// afterwards, so repeated changes do not pile up providers. CSS wants the colours as 0 to 255 but
// alpha as a fraction: 16, 32, 48 with alpha 255 gives `rgba(16,32,48,1)`. The doubled braces are
// fmt's way of writing a literal brace.
void apply_window_background(WindowShared& w, Color color) {
  auto css = fmt::format("window {{ background-color: rgba({},{},{},{}); }}", color.red, color.green,
                         color.blue, color.alpha / 255.0);
  if (w.background_css == nullptr) {
    w.background_css = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(w.window), GTK_STYLE_PROVIDER(w.background_css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  // Loading replaces what the provider held before; -1 means the text ends at its null character.
  gtk_css_provider_load_from_data(w.background_css, css.c_str(), -1, nullptr);
}

// Runs `fn` with the live window on the main thread.
template <class T>
std::expected<T, std::string> with_window(const std::shared_ptr<WindowShared>& shared,
                                          std::function<std::expected<T, std::string>(WindowShared&)> fn) {
  auto app = shared->app.lock();
  if (!app) return std::unexpected(std::string(closed_text));
  // The lambda holds `shared` by value, so the state outlives the trip to the main thread even if
  // the caller's handle goes away meanwhile.
  return app->call<T>([shared, fn]() -> std::expected<T, std::string> {
    // Checked here and not before the call, because `on_destroy` may run between the request and
    // its turn on the main thread.
    if (shared->closed || shared->window == nullptr) return std::unexpected(std::string(closed_text));
    return fn(*shared);
  });
}

// The form of `with_window` for actions without a result. The `bool` is a mere carrier and is true
// whenever `fn` ran; `fn` cannot report a failure of its own, so success means that it was run on
// a live window, not that the window manager complied.
std::expected<void, std::string> window_void(const std::shared_ptr<WindowShared>& shared,
                                             std::function<void(WindowShared&)> fn) {
  auto done = with_window<bool>(shared, [fn](WindowShared& w) -> std::expected<bool, std::string> {
    fn(w);
    return true;
  });
  if (!done) return std::unexpected(done.error());
  return {};
}

bool is_window_maximized(WindowShared& w) { return gtk_window_is_maximized(GTK_WINDOW(w.window)); }

// Policy --------------------------------------------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* w = static_cast<WindowShared*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // WebKit opens nothing itself; the handler gets the address and decides what becomes of it.
    // Returning TRUE tells WebKit that the decision has been made.
    webkit_policy_decision_ignore(decision);
    if (w->options.on_new_window)
      run_guarded("the new-window handler", [&] { w->options.on_new_window(uri != nullptr ? uri : ""); });
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    // WebKitGTK 4.1 asks here for frames too and does not say which frame a navigation is for.
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Without a handler the navigation goes ahead. With one its answer counts, and a handler that
    // `run_guarded` reports as failed counts as a refusal.
    bool allowed = true;
    if (w->options.on_navigation &&
        !run_guarded("the navigation handler", [&] { allowed = w->options.on_navigation(uri != nullptr ? uri : ""); }))
      allowed = false;
    if (!allowed) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // The remaining kind, the decision about a response, is left to WebKit's default.
  return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  // Requests that bypass the policy decision (for example window.open from a script) end here.
  auto* w = static_cast<WindowShared*>(data);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (w->options.on_new_window)
    run_guarded("the new-window handler", [&] { w->options.on_new_window(uri != nullptr ? uri : ""); });
  // A null widget tells WebKit that no view is made for the request.
  return nullptr;
}

// Downloads are signalled by the web context, which several windows may share, so the owner has to
// be found by its view. The download is cancelled unless the owner's handler agrees.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* app = static_cast<AppShared*>(data);
  WebKitWebView* view = webkit_download_get_web_view(download);
  std::shared_ptr<WindowShared> owner;
  {
    // The lock covers the search alone. `owner` keeps the window's state alive afterwards, and the
    // handler runs without the lock, so it may close a window, for which `on_destroy` takes the
    // same mutex.
    std::lock_guard lock(app->mutex);
    for (auto& [label, window] : app->windows)
      if (window->view == view) owner = window;
  }
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  // Stays false when the view belongs to no known window, when there is no handler, or when the
  // handler throws before it answers.
  bool go_on = false;
  if (owner && owner->options.on_download) {
    Window handle(owner);
    run_guarded("the download handler", [&] { go_on = owner->options.on_download(handle, uri != nullptr ? uri : ""); });
  }
  if (!go_on) webkit_download_cancel(download);
}

// Pages ---------------------------------------------------------------------------------------

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<WindowShared*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) {
    // A new document: its listeners and channels start afresh.
    w->page_listens.clear();
    ++w->page_generation;
    // Runs after the listeners were cleared, so an event emitted from the handler does not count
    // on listeners of the previous document.
    if (w->options.on_page_committed) {
      const char* uri = webkit_web_view_get_uri(view);
      run_guarded("the page-commit handler", [&] { w->options.on_page_committed(uri != nullptr ? uri : ""); });
    }
  }
}

// Remembers the press for `Window::start_dragging`, which runs later, when the event itself is no
// longer at hand. Double and triple clicks arrive as further events of another type and are passed
// over. FALSE lets the view handle the click as usual.
gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* w = static_cast<WindowShared*>(data);
  if (event->type == GDK_BUTTON_PRESS) {
    w->press_button = event->button;
    w->press_root_x = event->x_root;
    w->press_root_y = event->y_root;
    w->press_time = event->time;
  }
  return FALSE;
}

// The entry for calls from the page: the value goes to `handle_page_call` as text, together with
// the reply object that settles the call. A value that cannot be turned into text is passed as
// empty text.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* w = static_cast<WindowShared*>(data);
  char* text = jsc_value_to_string(value);
  handle_page_call(w->shared_from_this(), text != nullptr ? text : "", reply);
  g_free(text);
  return TRUE;
}

// Drops ---------------------------------------------------------------------------------------

double device_scale(WindowShared& w) { return gtk_widget_get_scale_factor(GTK_WIDGET(w.view)); }

// The event is dropped when the application is gone or has no handler. `shared_from_this` works
// because `build_window` makes the state with `make_shared`; the handle keeps that state alive
// even if the handler closes the window.
void report(WindowShared& w, const WindowEvent& event) {
  auto app = w.app.lock();
  if (!app || !app->window_event_handler) return;
  Window handle(w.shared_from_this());
  run_guarded("the window-event handler", [&] { app->window_event_handler(handle, event); });
}

// Only drags from other applications are taken over; drags inside the page stay the page's.
bool external(GdkDragContext* context) { return gtk_drag_get_source_widget(context) == nullptr; }

// Takes over drags from outside. GTK gives positions in logical pixels and the events carry device
// pixels: x 100 at scale factor 2 is reported as 200. FALSE for an inner drag leaves it to the web
// view.
gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* w = static_cast<WindowShared*>(data);
  if (!external(context)) return FALSE;
  const double scale = device_scale(*w);
  // GTK has no signal for entering, so the first motion since the last leave or drop stands for
  // it.
  if (!w->drag_inside) {
    w->drag_inside = true;
    report(*w, DragEnter{x * scale, y * scale});
  } else {
    report(*w, DragOver{x * scale, y * scale});
  }
  // Each motion has to be answered with a status, or the source would not see this as a place to
  // drop on.
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
  auto* w = static_cast<WindowShared*>(data);
  if (!external(context)) return;
  // The view's own handler must not see the end of a drag whose motions were kept from it.
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // GTK sends a leave right before each drop: report it only when no drop follows at once.
  if (w->pending_leave != 0) return;
  // The source may still be waiting when the window goes away, so it holds a weak pointer. The
  // destroy function given with it frees the pointer whether the source runs or is removed by
  // `on_drag_drop`.
  auto* weak = new std::weak_ptr<WindowShared>(w->shared_from_this());
  w->pending_leave = g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto window = static_cast<std::weak_ptr<WindowShared>*>(data)->lock();
        if (!window) return G_SOURCE_REMOVE;
        // The source ends with this run, so its id must not stay behind: `on_drag_drop` would
        // otherwise try to remove a source that no longer exists.
        window->pending_leave = 0;
        if (window->drag_inside && !window->closed) {
          window->drag_inside = false;
          report(*window, DragLeave{});
        }
        return G_SOURCE_REMOVE;
      },
      weak, [](gpointer data) { delete static_cast<std::weak_ptr<WindowShared>*>(data); });
}

// Accepts the drop and asks for its data, which arrives in `on_drag_data_received`; the drag is
// finished there, not here.
gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  if (!external(context)) return FALSE;
  auto* w = static_cast<WindowShared*>(data);
  // Cancels the leave that GTK sent just before, so the handler sees an enter, some moves and a
  // drop with no leave between them.
  if (w->pending_leave != 0) g_source_remove(w->pending_leave);
  w->pending_leave = 0;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* selection,
                           guint, guint time, gpointer data) {
  auto* w = static_cast<WindowShared*>(data);
  if (!external(context)) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  DragDrop drop;
  const double scale = device_scale(*w);
  drop.x = x * scale;
  drop.y = y * scale;
  // `paths` keeps one entry for each URI, in the same order: a file, a web address and another
  // file give a path, an empty path and a path. Without URIs the list stays empty and the drop is
  // still reported.
  if (gchar** uris = gtk_selection_data_get_uris(selection)) {
    for (gchar** uri = uris; *uri != nullptr; ++uri) {
      if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
        drop.paths.emplace_back(path);
        g_free(path);
      } else {
        drop.paths.emplace_back();  // not a local file: reported as an empty path
      }
    }
    g_strfreev(uris);
  }
  // The drop is reported to the source as a success, and the FALSE tells it not to delete the
  // originals, since this is a copy.
  gtk_drag_finish(context, TRUE, FALSE, time);
  // Cleared before the report, so that the next drag starts with `DragEnter` again.
  w->drag_inside = false;
  report(*w, drop);
}

// The window manager keeps a dialog above its window only once that window is mapped: a window
// that comes up (first shown, or restored from a minimised state) over dialogs opened for it
// while it was hidden would cover them and their grab would block it. They are tied to it again,
// raised and given the focus.
gboolean on_map_event(GtkWidget* widget, GdkEvent*, gpointer) {
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    GtkWindow* dialog = GTK_WINDOW(item->data);
    // Hidden dialogs are skipped because presenting one would also show it.
    if (gtk_window_get_transient_for(dialog) != GTK_WINDOW(widget) || !gtk_widget_get_visible(GTK_WIDGET(dialog)))
      continue;
    // The tie is taken off first, so that it is made anew now that the window is mapped.
    gtk_window_set_transient_for(dialog, nullptr);
    gtk_window_set_transient_for(dialog, GTK_WINDOW(widget));
    gtk_window_present(dialog);
  }
  // The list belongs to the caller, the windows in it do not.
  g_list_free(toplevels);
  return FALSE;
}

// Ends the life of a window, however it was closed. The state is emptied field by field, after
// which handles that still exist get `closed_text` from `with_window`.
void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<WindowShared*>(data);
  auto app = w->app.lock();
  // Erasing the map entry below may drop the last other reference to the state; this one holds it
  // until the function returns.
  auto keep = w->shared_from_this();
  // Nothing of the page may call back into a window that is gone.
  if (w->content != nullptr) g_signal_handlers_disconnect_by_data(w->content, w);
  // The callbacks hold `w` as a plain pointer, so they have to be disconnected while the view is
  // still known.
  if (w->view != nullptr) g_signal_handlers_disconnect_by_data(w->view, w);
  w->content = nullptr;
  drop_offscreen(*w);
  w->closed = true;
  w->window = nullptr;
  w->view = nullptr;
  if (w->background_css != nullptr) g_object_unref(w->background_css);
  w->background_css = nullptr;
  // What served the window goes with it (it may hold the application handle).
  const auto kept = std::move(w->kept);
  // A moved-from vector has no promised content; clearing makes it surely empty. The objects
  // themselves live in `kept` until the function returns, and are released before `keep` and `app`
  // because locals go in reverse order.
  w->kept.clear();
  if (!app) return;
  bool none_left = false;
  {
    // The lock ends with this block, so `request_exit` runs without it.
    std::lock_guard lock(app->mutex);
    app->windows.erase(w->label);
    none_left = app->windows.empty();
  }
  if (none_left) app->request_exit(0);
}

}  // namespace

// Runs a script in the bridge's own script world, apart from the page's variables. Nothing waits
// for a result: a script error goes unreported, and a closed window is passed over in silence.
void WindowShared::run_in_bridge(const std::string& script) {
  if (closed || view == nullptr) return;
  webkit_web_view_evaluate_javascript(view, script.c_str(), gssize(script.size()), bridge_world, nullptr, nullptr,
                                      nullptr, nullptr);
}

// The JSON text is used directly as the JavaScript argument. `dump` throws on strings that are not
// valid UTF-8, so messages must hold valid text.
void WindowShared::deliver(const nlohmann::ordered_json& message) {
  run_in_bridge(fmt::format("window.__qorvDeliver({});", message.dump()));
}

// Gives the web context for a data folder, made once and then shared, so windows with the same
// folder share cookies and storage. Windows without a folder have the empty key in common and so
// share one context that keeps nothing on disk. The returned pointer is borrowed; `contexts` holds
// the reference.
WebKitWebContext* AppShared::context_for(const std::filesystem::path& data_directory) {
  const std::string key = data_directory.string();
  if (auto it = contexts.find(key); it != contexts.end()) return it->second;
  WebKitWebsiteDataManager* manager =
      data_directory.empty()
          ? webkit_website_data_manager_new_ephemeral()
          : webkit_website_data_manager_new("base-data-directory", key.c_str(), "base-cache-directory", key.c_str(),
                                            nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  // The context has its own reference to the manager.
  g_object_unref(manager);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // The callback gets `this` as a plain pointer, so the `AppShared` has to outlive the requests of
  // its contexts.
  auto register_scheme = [&](const std::string& scheme, WebKitURISchemeRequestCallback callback) {
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), callback, this, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  };
  // This covers the schemes known at this moment; one added to `schemes` later is not registered
  // with a context that already exists.
  for (const auto& [scheme, handler] : schemes) {
    register_scheme(scheme, [](WebKitURISchemeRequest* request, gpointer data) {
      auto* app = static_cast<AppShared*>(data);
      const char* scheme_name = webkit_uri_scheme_request_get_scheme(request);
      // The callback is a plain C function and cannot capture its handler, so it looks it up again
      // by the scheme's name.
      auto it = app->schemes.find(scheme_name != nullptr ? scheme_name : "");
      SchemeRequest req;
      req.uri = webkit_uri_scheme_request_get_uri(request);
      const char* path = webkit_uri_scheme_request_get_path(request);
      req.path = path != nullptr ? path : "";
      const char* method = webkit_uri_scheme_request_get_http_method(request);
      req.method = method != nullptr ? method : "GET";
      // The answer that stands when the lookup finds no handler; a handler that fails gives the
      // 500 below instead.
      SchemeResponse answer{404, "text/plain", {}, "not found"};
      if (it != app->schemes.end() && !run_guarded("a URI scheme handler", [&] { answer = it->second(req); }))
        answer = SchemeResponse{500, "text/plain", {}, "the request failed"};
      // `g_bytes_new` copies the body, so the stream does not depend on `answer`, which ends with
      // this callback.
      GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
      GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
      WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(answer.body.size()));
      webkit_uri_scheme_response_set_status(response, guint(answer.status), nullptr);
      webkit_uri_scheme_response_set_content_type(response, answer.mime_type.c_str());
      if (!answer.headers.empty()) {
        // Headers given here replace the content type set above.
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type", answer.mime_type.c_str());
        for (const auto& [name, value] : answer.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
        // The response takes over `headers`, which is why they are not released here.
        webkit_uri_scheme_response_set_http_headers(response, headers);
      }
      webkit_uri_scheme_request_finish_with_response(request, response);
      g_object_unref(response);
      g_object_unref(stream);
      g_bytes_unref(bytes);
    });
  }
  // Connected once, when the context is made; connecting for each window would run the download
  // handler several times for one download.
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), this);
  contexts.emplace(key, context);
  return context;
}

// Creates a window and starts its page. The refusals come before any widget exists, so an early
// return has none to take down.
std::expected<std::shared_ptr<WindowShared>, std::string> build_window(const std::shared_ptr<AppShared>& app,
                                                                       WindowOptions options) {
  if (app->loop_ended) return std::unexpected(std::string(loop_ended_text));
  {
    std::lock_guard lock(app->mutex);
    // An empty label is refused in the same way as one in use, since the label is the key in
    // `windows`.
    if (options.label.empty() || app->windows.contains(options.label))
      return std::unexpected(fmt::format("a window labelled {} already exists", options.label));
  }
  if (!options.data_directory.empty()) {
    // The page's cookies and storage: the user's own.
    if (auto made = platform::create_private_folders(options.data_directory); !made)
      return std::unexpected(fmt::format("cannot create the web view's data folder {}: {}",
                                         options.data_directory.string(),
                                         std::generic_category().message(made.error().code)));
  }
  auto w = std::make_shared<WindowShared>();
  w->label = options.label;
  w->app = app;
  // The label was copied before this move, which empties `options`. From here on `o` is used; it
  // refers to the window's own copy, which the callbacks read too.
  w->options = std::move(options);
  const WindowOptions& o = w->options;

  w->content = webkit_user_content_manager_new();
  // The bridge's inner half goes into its own script world, in the top frame and before any script
  // of the page. The two null lists mean that no address is left out.
  WebKitUserScript* isolated = webkit_user_script_new_for_world(
      std::string(isolated_bridge_js).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      bridge_world, nullptr, nullptr);
  webkit_user_content_manager_add_script(w->content, isolated);
  webkit_user_script_unref(isolated);
  // The scripts run in the order they are added, so the page's half of the bridge is there before
  // the init scripts that may use it.
  std::vector<std::string> scripts{std::string(page_bridge_js)};
  scripts.insert(scripts.end(), o.init_scripts.begin(), o.init_scripts.end());
  for (const auto& source : scripts) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(w->content, script);
    webkit_user_script_unref(script);
  }
  // Registered for the bridge's world alone, so page scripts do not find this handler among their
  // own.
  webkit_user_content_manager_register_script_message_handler_with_reply(w->content, bridge_handler, bridge_world);
  // The part after the two colons selects the message handler by name and has to match
  // `bridge_handler`, or no message arrives.
  g_signal_connect(w->content, "script-message-with-reply-received::qorv", G_CALLBACK(on_script_message), w.get());

  WebKitWebContext* context = app->context_for(o.data_directory);
  w->view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", w->content, nullptr));
  g_object_unref(w->content);  // the view holds it

  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (app->gtk_app != nullptr) gtk_application_add_window(app->gtk_app, GTK_WINDOW(w->window));
  gtk_window_set_title(GTK_WINDOW(w->window), o.title.c_str());
  // Adding 0.5 before the cut rounds to the nearest pixel: 1023.6 becomes 1024 and 800.4 becomes
  // 800.
  gtk_window_set_default_size(GTK_WINDOW(w->window), int(o.width + 0.5), int(o.height + 0.5));
  if (o.min_size) {
    GdkGeometry hints{};
    hints.min_width = int(o.min_size->first + 0.5);
    hints.min_height = int(o.min_size->second + 0.5);
    gtk_window_set_geometry_hints(GTK_WINDOW(w->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(GTK_WINDOW(w->window), o.decorations);
  if (o.center) {
    // Some window managers place new windows themselves; an explicit position holds with them.
    gtk_window_set_position(GTK_WINDOW(w->window), GTK_WIN_POS_CENTER);
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display != nullptr ? gdk_display_get_primary_monitor(display) : nullptr;
    // Some displays name no primary monitor; the first one is used then.
    if (monitor == nullptr && display != nullptr && gdk_display_get_n_monitors(display) > 0)
      monitor = gdk_display_get_monitor(display, 0);
    if (monitor != nullptr) {
      GdkRectangle area;
      gdk_monitor_get_workarea(monitor, &area);
      // On a work area 1920 wide that starts at 0, a window of 1000 goes to x 460. One of 2000
      // would give -40, which is raised to 0, so that its left edge stays in the area.
      gtk_window_move(GTK_WINDOW(w->window), area.x + std::max(0, (area.width - int(o.width + 0.5)) / 2),
                      area.y + std::max(0, (area.height - int(o.height + 0.5)) / 2));
    }
  }
  if (o.maximized) gtk_window_maximize(GTK_WINDOW(w->window));
  // The theme belongs to the whole application, so the window built last decides it for all.
  app->chosen_theme = o.theme;
  apply_colour_scheme(*app);
  // The colour goes to the window and to the view, as either may be seen before the page has
  // painted.
  if (o.background) {
    apply_window_background(*w, *o.background);
    GdkRGBA rgba = to_rgba(*o.background);
    webkit_web_view_set_background_color(w->view, &rgba);
  }
  // A window built hidden does not get its view here; `show` and `set_focus` call
  // `move_view_into_window` before they present it.
  if (o.visible) gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  else paint_while_hidden(*w);

  // The signals carry a plain pointer. The map entry added below keeps the state alive until
  // `on_destroy`, which disconnects the view before it gives that entry up.
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w.get());
  g_signal_connect(w->view, "create", G_CALLBACK(on_create), w.get());
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w.get());
  g_signal_connect(w->view, "button-press-event", G_CALLBACK(on_button_press), w.get());
  g_signal_connect(w->view, "drag-motion", G_CALLBACK(on_drag_motion), w.get());
  g_signal_connect(w->view, "drag-leave", G_CALLBACK(on_drag_leave), w.get());
  g_signal_connect(w->view, "drag-drop", G_CALLBACK(on_drag_drop), w.get());
  g_signal_connect(w->view, "drag-data-received", G_CALLBACK(on_drag_data_received), w.get());
  g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), w.get());
  g_signal_connect(w->window, "map-event", G_CALLBACK(on_map_event), nullptr);

  {
    // Entered before the page loads, so that a download it starts finds its window.
    std::lock_guard lock(app->mutex);
    app->windows.emplace(w->label, w);
  }
  app->ever_had_window = true;
  gtk_widget_show(GTK_WIDGET(w->view));
  if (o.visible) gtk_widget_show(w->window);
  else gtk_widget_realize(w->window);
  // Comes last, so the first document already passes through the policy and load callbacks with
  // the scripts in place.
  if (!o.url.empty()) webkit_web_view_load_uri(w->view, o.url.c_str());
  return w;
}

// Picks dark or light for all of GTK: an explicit theme wins, then the system's preference if
// known, then the toolkit's own setting. With a light toolkit and a dark system, choosing light
// gives light, and dropping that choice gives dark again.
void apply_colour_scheme(AppShared& app) {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return;
  gboolean current = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &current, nullptr);
  // Taken on the first call alone: later the setting may hold a value written below, not the
  // toolkit's own.
  if (!app.toolkit_prefers_dark) app.toolkit_prefers_dark = current;
  gboolean dark = *app.toolkit_prefers_dark;
  if (app.chosen_theme == Theme::dark) dark = TRUE;
  else if (app.chosen_theme == Theme::light) dark = FALSE;
  else if (app.system_prefers_dark) dark = *app.system_prefers_dark;
  // Setting the same value again would still make every view restyle.
  if (dark != current) g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
}

// A second call does nothing, since `on_destroy` runs within `gtk_widget_destroy` and has marked
// the window closed by the time it returns.
void destroy_window(WindowShared& window) {
  if (window.closed || window.window == nullptr) return;
  gtk_widget_destroy(window.window);  // on_destroy does the rest
}

// Window -------------------------------------------------------------------------------------

Window::Window(std::shared_ptr<WindowShared> shared) : shared_(std::move(shared)) {}

// Touches no GTK state, so it needs no trip to the main thread and also answers for a closed
// window. The reference is good as long as the shared state lives.
const std::string& Window::label() const { return shared_->label; }

std::expected<void, std::string> Window::show() {
  return window_void(shared_, [](WindowShared& w) {
    move_view_into_window(w);
    gtk_window_present(GTK_WINDOW(w.window));
  });
}
std::expected<void, std::string> Window::hide() {
  return window_void(shared_, [](WindowShared& w) { gtk_widget_hide(w.window); });
}
// Presenting also shows a window that was hidden, so the view has to be moved in first here too.
std::expected<void, std::string> Window::set_focus() {
  return window_void(shared_, [](WindowShared& w) {
    move_view_into_window(w);
    gtk_window_present_with_time(GTK_WINDOW(w.window), GDK_CURRENT_TIME);
    // Puts the keyboard focus on the page, not just on the window around it.
    gtk_widget_grab_focus(GTK_WIDGET(w.view));
  });
}
// This call and the maximize calls below are requests to the window manager. The state follows
// later, if it is granted, so the `is_` methods may still give the old one right afterwards.
std::expected<void, std::string> Window::minimize() {
  return window_void(shared_, [](WindowShared& w) { gtk_window_iconify(GTK_WINDOW(w.window)); });
}
std::expected<void, std::string> Window::unminimize() {
  return window_void(shared_, [](WindowShared& w) { gtk_window_deiconify(GTK_WINDOW(w.window)); });
}
std::expected<void, std::string> Window::maximize() {
  return window_void(shared_, [](WindowShared& w) { gtk_window_maximize(GTK_WINDOW(w.window)); });
}
std::expected<void, std::string> Window::unmaximize() {
  return window_void(shared_, [](WindowShared& w) { gtk_window_unmaximize(GTK_WINDOW(w.window)); });
}
std::expected<void, std::string> Window::toggle_maximize() {
  return window_void(shared_, [](WindowShared& w) {
    if (is_window_maximized(w)) gtk_window_unmaximize(GTK_WINDOW(w.window));
    else gtk_window_maximize(GTK_WINDOW(w.window));
  });
}
std::expected<bool, std::string> Window::is_maximized() {
  return with_window<bool>(shared_, [](WindowShared& w) -> std::expected<bool, std::string> {
    return is_window_maximized(w);
  });
}
// This is GTK's own flag: a minimised window still counts as visible.
std::expected<bool, std::string> Window::is_visible() {
  return with_window<bool>(shared_, [](WindowShared& w) -> std::expected<bool, std::string> {
    return bool(gtk_widget_get_visible(w.window));
  });
}
std::expected<bool, std::string> Window::is_minimized() {
  return with_window<bool>(shared_, [](WindowShared& w) -> std::expected<bool, std::string> {
    // There is no GDK window before the GTK window is realized; it then counts as not minimised.
    GdkWindow* gdk = gtk_widget_get_window(w.window);
    return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  });
}
std::expected<void, std::string> Window::set_title(const std::string& title) {
  return window_void(shared_, [title](WindowShared& w) { gtk_window_set_title(GTK_WINDOW(w.window), title.c_str()); });
}
// Acts on the whole application, not on this window alone.
std::expected<void, std::string> Window::set_theme(Theme theme) {
  return window_void(shared_, [theme](WindowShared& w) {
    auto app = w.app.lock();
    if (!app) return;
    app->chosen_theme = theme;
    apply_colour_scheme(*app);
  });
}
std::expected<void, std::string> Window::set_window_background(Color color) {
  return window_void(shared_, [color](WindowShared& w) { apply_window_background(w, color); });
}
// The object is released in `on_destroy`. If the window is already closed it is not kept, and the
// error says so. The lambda is `mutable` because it moves its captured pointer into the list.
std::expected<void, std::string> Window::keep_until_closed(std::shared_ptr<void> object) {
  return window_void(shared_, [object = std::move(object)](WindowShared& w) mutable {
    w.kept.push_back(std::move(object));
  });
}
// Colours the view behind the page, whereas `set_window_background` colours the window around the
// view.
std::expected<void, std::string> Window::set_background_color(Color color) {
  return window_void(shared_, [color](WindowShared& w) {
    GdkRGBA rgba = to_rgba(color);
    webkit_web_view_set_background_color(w.view, &rgba);
  });
}
std::expected<void, std::string> Window::close() {
  return window_void(shared_, [](WindowShared& w) { destroy_window(w); });
}
std::expected<void, std::string> Window::start_dragging() {
  auto started = with_window<bool>(shared_, [](WindowShared& w) -> std::expected<bool, std::string> {
    // The window manager takes the drag over from a button press, so it needs the button, place
    // and time that `on_button_press` recorded.
    if (w.press_button == 0) return std::unexpected(std::string("no mouse button is down on the window"));
    gtk_window_begin_move_drag(GTK_WINDOW(w.window), gint(w.press_button), gint(w.press_root_x),
                               gint(w.press_root_y), w.press_time);
    return true;
  });
  if (!started) return std::unexpected(started.error());
  return {};
}

// The load passes through `on_decide_policy`, so the navigation handler may still refuse it after
// this has returned success.
std::expected<void, std::string> Window::navigate(const std::string& url) {
  return window_void(shared_, [url](WindowShared& w) { webkit_web_view_load_uri(w.view, url.c_str()); });
}

std::expected<std::string, std::string> Window::url() {
  return with_window<std::string>(shared_, [](WindowShared& w) -> std::expected<std::string, std::string> {
    const char* uri = webkit_web_view_get_uri(w.view);
    return std::string(uri != nullptr ? uri : "");
  });
}

std::expected<void, std::string> Window::emit(const std::string& event, const nlohmann::ordered_json& payload) {
  return window_void(shared_, [event, payload](WindowShared& w) {
    auto it = w.page_listens.find(event);
    // An event without listeners in the current document is dropped, and the call still succeeds.
    if (it == w.page_listens.end() || it->second <= 0) return;
    w.deliver({{"event", event}, {"kind", "event"}, {"payload", payload}});
  });
}

// Runs a script in the page's own world and blocks the calling thread until its value is back. The
// work goes through the main thread's queue, and the answer returns through a `Slot`.
std::expected<nlohmann::json, std::string> Window::eval(const std::string& script) {
  auto app = shared_->app.lock();
  if (!app) return std::unexpected(std::string(closed_text));
  // The result is delivered by the main loop, which would stand still while its own thread waited
  // here.
  if (app->on_main()) return std::unexpected(std::string("eval waits for the page and cannot run on the main thread"));
  struct Slot {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<std::expected<nlohmann::json, std::string>> value;
    void put(std::expected<nlohmann::json, std::string> v) {
      std::lock_guard lock(mutex);
      // The first answer wins; a later one is dropped.
      if (value) return;
      value = std::move(v);
      cv.notify_all();
    }
  };
  // Shared by the waiting thread, the queued functions and WebKit's callback, whichever lasts
  // longest.
  auto slot = std::make_shared<Slot>();
  auto shared = shared_;
  // The script's value crosses as JSON text, so every result has one form.
  std::string wrapped = fmt::format(
      "(() => {{ const v = eval({}); return v === undefined ? 'null' : (JSON.stringify(v) ?? 'null'); }})()",
      nlohmann::json(script).dump());
  // The second function answers in place of the first when the loop has ended, so the waiting
  // thread still gets a result.
  app->queue.push(
      {[shared, slot, wrapped] {
         if (shared->closed || shared->view == nullptr) {
           slot->put(std::unexpected(std::string(closed_text)));
           return;
         }
         // WebKit's C callback can carry one plain pointer, so the shared pointer travels in a
         // heap object. The `unique_ptr` in the callback takes it back and frees it on each way
         // out.
         auto* holder = new std::shared_ptr<Slot>(slot);
         webkit_web_view_evaluate_javascript(
             shared->view, wrapped.c_str(), gssize(wrapped.size()), nullptr, nullptr, nullptr,
             [](GObject* source, GAsyncResult* result, gpointer data) {
               std::unique_ptr<std::shared_ptr<Slot>> holder(static_cast<std::shared_ptr<Slot>*>(data));
               GError* error = nullptr;
               JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
               if (value == nullptr) {
                 (*holder)->put(std::unexpected(std::string(error != nullptr ? error->message : "the script failed")));
                 if (error != nullptr) g_error_free(error);
                 return;
               }
               char* text = jsc_value_to_string(value);
               // The script `1 + 1` arrives as the text `2` and becomes the number 2; `undefined`
               // and functions arrive as `null`. Text that cannot be parsed also ends as null.
               auto parsed = read_json(text != nullptr ? text : "null");
               g_free(text);
               g_object_unref(value);
               (*holder)->put(parsed.is_discarded() ? nlohmann::json() : parsed);
             },
             holder);
       },
       [slot] { slot->put(std::unexpected(std::string(loop_ended_text))); }});
  std::unique_lock lock(slot->mutex);
  // The condition is checked before sleeping, so an answer that came before the wait is not
  // missed. There is no time limit.
  slot->cv.wait(lock, [&] { return slot->value.has_value(); });
  return std::move(*slot->value);
}

}  // namespace qorv::framework
