// WebKitGTK neither paints nor runs animation frames for a web view whose window is not mapped
// (the page's visibility is "hidden"), so a window made hidden would never see its page's first
// paint. Until it is first shown, a hidden window's web view therefore lives in an offscreen
// window of the size the window will have, where it loads and paints as if visible; the first
// show moves it into its window. This can go once WebKitGTK renders pages of hidden windows.
#include "framework/internal.h"

namespace qorv::framework {
namespace {

// The size the window will have when shown: the monitor's work area when it is maximised.
std::pair<int, int> expected_size(const WindowOptions& options) {
  if (options.maximized) {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (monitor) {
      GdkRectangle area{};
      gdk_monitor_get_workarea(monitor, &area);
      if (area.width > 0 && area.height > 0) return {area.width, area.height};
    }
  }
  return {int(options.width + 0.5), int(options.height + 0.5)};
}

// Drawing a web view that has no page content yet makes WebKit (when it renders without DMA-BUF)
// ask the web process for its first update and block the main thread for up to half a second
// waiting for it, while a web process still starting up waits for that same thread. In the
// offscreen window nothing of the view is on screen, so until the first document is committed
// (the web process is up and has a page) its draws are skipped.
gboolean skip_draw(GtkWidget*, cairo_t*, gpointer) { return TRUE; }

void draw_from_now_on(WindowShared& window) {
  if (window.view == nullptr || window.skip_draws == 0) return;
  for (gulong* handler : {&window.skip_draws, &window.first_commit}) {
    if (g_signal_handler_is_connected(window.view, *handler)) g_signal_handler_disconnect(window.view, *handler);
    *handler = 0;
  }
  gtk_widget_queue_draw(GTK_WIDGET(window.view));
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) draw_from_now_on(*static_cast<WindowShared*>(data));
}

}  // namespace

void paint_while_hidden(WindowShared& window) {
  const auto [width, height] = expected_size(window.options);
  window.offscreen = gtk_offscreen_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window.offscreen), width, height);
  gtk_widget_set_size_request(GTK_WIDGET(window.view), width, height);
  window.skip_draws = g_signal_connect(window.view, "draw", G_CALLBACK(skip_draw), nullptr);
  window.first_commit = g_signal_connect(window.view, "load-changed", G_CALLBACK(on_load_changed), &window);
  gtk_container_add(GTK_CONTAINER(window.offscreen), GTK_WIDGET(window.view));
  gtk_widget_show(window.offscreen);
}

void move_view_into_window(WindowShared& window) {
  if (window.offscreen == nullptr || window.window == nullptr || window.view == nullptr) return;
  draw_from_now_on(window);
  GtkWidget* view = GTK_WIDGET(window.view);
  g_object_ref(view);
  gtk_container_remove(GTK_CONTAINER(window.offscreen), view);
  gtk_widget_set_size_request(view, -1, -1);
  gtk_container_add(GTK_CONTAINER(window.window), view);
  g_object_unref(view);
  gtk_widget_destroy(window.offscreen);
  window.offscreen = nullptr;
}

void drop_offscreen(WindowShared& window) {
  if (window.offscreen == nullptr) return;
  draw_from_now_on(window);
  gtk_widget_destroy(window.offscreen);
  window.offscreen = nullptr;
}

}  // namespace qorv::framework
