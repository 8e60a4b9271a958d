/*
 * Waits on the default main context for a descriptor to become readable or fail, then calls the
 * handler once and drops the source. The descriptor is not closed here.
 */
#include <glib-unix.h>

#include "framework/internal.h"

namespace qorv::framework {

namespace {

struct FdWatch {
  // Weak, so a waiting source does not keep the application alive.
  std::weak_ptr<AppShared> app;
  std::function<void(bool)> ready;
};

gboolean on_fd_ready(gint, GIOCondition condition, gpointer data) {
  auto* watch = static_cast<FdWatch*>(data);
  auto app = watch->app.lock();
  // Sources left over after the loop has ended are drained, not acted upon.
  if (app && !app->loop_ended) {
    // False when only an error, hang-up or invalid descriptor woke the source.
    const bool readable = (condition & G_IO_IN) != 0;
    run_guarded("a descriptor watch", [&] { watch->ready(readable); });
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

bool App::when_readable(int fd, std::function<void(bool readable)> ready) {
  if (shared_->loop_ended) return false;
  GSource* source = g_unix_fd_source_new(fd, GIOCondition(G_IO_IN | G_IO_ERR | G_IO_HUP | G_IO_NVAL));
  g_source_set_callback(source, G_SOURCE_FUNC(on_fd_ready), new FdWatch{shared_, std::move(ready)},
                        [](gpointer data) { delete static_cast<FdWatch*>(data); });
  g_source_attach(source, nullptr);
  // The context holds its own reference once attached.
  g_source_unref(source);
  return true;
}

}  // namespace qorv::framework
