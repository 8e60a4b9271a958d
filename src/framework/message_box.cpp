/*
 * Shows one error text in a blocking dialog, or on standard error when GTK cannot open a display.
 */
#include "framework/message_box.h"

#include <cstdio>
#include <string>

#include <gtk/gtk.h>

namespace qorv::framework {

void show_system_message_box(std::string_view caption, std::string_view text) {
  const std::string caption_text(caption);
  const std::string message(text);
  if (!gtk_init_check(nullptr, nullptr)) {
    // On the terminal the caption leads the line, unless the text already begins with it.
    if (message.starts_with(caption_text)) std::fprintf(stderr, "%s\n", message.c_str());
    else std::fprintf(stderr, "%s: %s\n", caption_text.c_str(), message.c_str());
    return;
  }
  // The `%s` format keeps percent signs in the message from being read as format directives.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK,
                                             "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), caption_text.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_run(GTK_DIALOG(dialog));
  // No loop runs afterwards, so pending events are worked off here to take the closed box off the
  // screen.
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace qorv::framework
