#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "framework/internal.h"

namespace qorv::framework {

namespace {

// The parent's GTK window. A minimised parent is restored first: the window manager hides a
// dialog with its minimised window, where the user would never see it.
GtkWindow* parent_of(const std::optional<Window>& parent) {
  if (!parent) return nullptr;
  WindowShared& w = *parent->shared();
  if (w.closed || w.window == nullptr) return nullptr;
  GdkWindow* gdk = gtk_widget_get_window(w.window);
  if (gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0) gtk_window_present(GTK_WINDOW(w.window));
  return GTK_WINDOW(w.window);
}

// A message line longer than this is shown cut, ending in an ellipsis: wrapped whole it would
// fill screen after screen.
constexpr glong shown_line_chars = 1000;
// Within a run of this many characters without a space a zero-width space lets the line wrap:
// breaking long words anywhere (PANGO_WRAP_WORD_CHAR) takes Pango seconds for a few such lines.
constexpr glong unbroken_run_chars = 40;
// The most of the screen's height the message takes; a longer one scrolls, and the buttons stay
// on the screen.
constexpr double shown_height_share = 0.6;

// One line as shown: cut, with break opportunities in long words.
void append_shown_line(std::string& shown, std::string_view line) {
  if (!g_utf8_validate(line.data(), gssize(line.size()), nullptr)) {
    // GTK shows it with replacements; only its length is bounded here.
    const bool cut = line.size() > std::size_t(4 * shown_line_chars);
    shown.append(line.substr(0, cut ? std::size_t(4 * shown_line_chars) : line.size()));
    if (cut) shown += "\xE2\x80\xA6";
    return;
  }
  glong chars = 0;
  glong run = 0;
  for (const char* at = line.data(); at < line.data() + line.size(); at = g_utf8_next_char(at)) {
    if (chars == shown_line_chars) {
      shown += "\xE2\x80\xA6";
      return;
    }
    const gunichar c = g_utf8_get_char(at);
    run = g_unichar_isspace(c) ? 0 : run + 1;
    if (run > unbroken_run_chars) {
      shown += "\xE2\x80\x8B";  // U+200B ZERO WIDTH SPACE
      run = 1;
    }
    shown.append(at, std::size_t(g_utf8_next_char(at) - at));
    ++chars;
  }
}

std::string shown_text(std::string_view message) {
  std::string shown;
  for (;;) {
    const std::size_t end = message.find('\n');
    append_shown_line(shown, message.substr(0, end));
    if (end == std::string_view::npos) return shown;
    shown += '\n';
    message.remove_prefix(end + 1);
  }
}

// Wraps the message and lets it scroll when taller than its share of the screen, so the dialog
// always fits the screen.
void fit_to_screen(GtkMessageDialog* dialog) {
  GtkWidget* area = gtk_message_dialog_get_message_area(dialog);
  GList* children = gtk_container_get_children(GTK_CONTAINER(area));
  GtkWidget* label = children != nullptr && GTK_IS_LABEL(children->data) ? GTK_WIDGET(children->data) : nullptr;
  g_list_free(children);
  if (label == nullptr) return;
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  int screen_height = 600;
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display != nullptr ? gdk_display_get_primary_monitor(display) : nullptr;
  if (monitor == nullptr && display != nullptr && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  if (monitor != nullptr) {
    GdkRectangle work{};
    gdk_monitor_get_workarea(monitor, &work);
    if (work.height > 0) screen_height = work.height;
  }
  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  // The keys move between the buttons as in any message dialog; the mouse scrolls.
  gtk_widget_set_can_focus(scroll, FALSE);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(scroll), TRUE);
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroll), TRUE);
  gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroll), int(screen_height * shown_height_share));
  g_object_ref(label);
  gtk_container_remove(GTK_CONTAINER(area), label);
  gtk_container_add(GTK_CONTAINER(scroll), label);
  g_object_unref(label);
  gtk_box_pack_start(GTK_BOX(area), scroll, TRUE, TRUE, 0);
  gtk_box_reorder_child(GTK_BOX(area), scroll, 0);
  gtk_widget_show(scroll);
}

GtkMessageType message_type(MessageKind kind) {
  switch (kind) {
    case MessageKind::warning: return GTK_MESSAGE_WARNING;
    case MessageKind::error: return GTK_MESSAGE_ERROR;
    case MessageKind::info: break;
  }
  return GTK_MESSAGE_INFO;
}

// "*.stl" matching any letter case, as file names on other systems often are.
std::string any_case_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    if (g_ascii_isalpha(c)) pattern += fmt::format("[{}{}]", char(g_ascii_tolower(c)), char(g_ascii_toupper(c)));
    else pattern += c;
  }
  return pattern;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& filter : filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const auto& extension : filter.extensions) gtk_file_filter_add_pattern(gtk_filter, any_case_pattern(extension).c_str());
    for (const auto& type : filter.mime_types) gtk_file_filter_add_mime_type(gtk_filter, type.c_str());
    gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
  }
}

using PathDone = std::function<void(std::optional<std::filesystem::path>)>;

// Marks the message dialogs this layer shows, which answer through their response signal and run
// no loop of their own.
constexpr const char* own_dialog_key = "qorv-own-dialog";

// The dialogs of one layer that are open (main thread).
struct OpenDialogs {
  std::set<GtkFileChooserNative*> choosers;
  std::set<GtkWidget*> messages;
};

// A file dialog's answer, owned by its chooser.
struct PendingPath {
  std::shared_ptr<OpenDialogs> open;
  PathDone done;
};

void run_chooser(const std::shared_ptr<OpenDialogs>& open, GtkFileChooserNative* chooser, PathDone done) {
  g_object_set_data_full(G_OBJECT(chooser), "qorv-pending", new PendingPath{open, std::move(done)},
                         [](gpointer data) { delete static_cast<PendingPath*>(data); });
  open->choosers.insert(chooser);
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     auto* pending = static_cast<PendingPath*>(data);
                     std::optional<std::filesystem::path> path;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                         path = std::filesystem::path(name);
                         g_free(name);
                       }
                     }
                     PathDone done = std::move(pending->done);
                     pending->open->choosers.erase(GTK_FILE_CHOOSER_NATIVE(dialog));
                     g_object_unref(dialog);  // frees `pending`
                     done(std::move(path));
                   }),
                   g_object_get_data(G_OBJECT(chooser), "qorv-pending"));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

class GtkDialogLayer final : public DialogLayer {
 public:
  void show_message(const MessageDialog& dialog, std::function<void(MessageAnswer)> done) override {
    GtkWindow* parent = parent_of(dialog.parent);
    GtkWidget* widget = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               message_type(dialog.kind), GTK_BUTTONS_NONE, "%s",
                                               shown_text(dialog.message).c_str());
    fit_to_screen(GTK_MESSAGE_DIALOG(widget));
    gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
    auto labels = std::make_unique<std::vector<std::string>>(dialog.buttons);
    if (labels->empty()) labels->push_back("OK");
    for (std::size_t i = 0; i < labels->size(); ++i) gtk_dialog_add_button(GTK_DIALOG(widget), (*labels)[i].c_str(), int(i));
    gtk_dialog_set_default_response(GTK_DIALOG(widget), 0);
    if (parent == nullptr) gtk_window_set_keep_above(GTK_WINDOW(widget), TRUE);
    struct Pending {
      std::unique_ptr<std::vector<std::string>> labels;
      std::function<void(MessageAnswer)> done;
      std::shared_ptr<OpenDialogs> open;
    };
    // Owned by the dialog, which a closing at the end of the run destroys without an answer.
    auto* pending = new Pending{std::move(labels), std::move(done), open_};
    g_object_set_data_full(G_OBJECT(widget), own_dialog_key, pending, [](gpointer data) { delete static_cast<Pending*>(data); });
    open_->messages.insert(widget);
    // A dialog of a window goes with it.
    g_signal_connect(widget, "destroy", G_CALLBACK(+[](GtkWidget* dialog, gpointer data) {
                       static_cast<Pending*>(data)->open->messages.erase(dialog);
                     }),
                     pending);
    g_signal_connect(widget, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
                       auto* pending = static_cast<Pending*>(data);
                       MessageAnswer answer;
                       if (response >= 0 && std::size_t(response) < pending->labels->size())
                         answer.button = (*pending->labels)[std::size_t(response)];
                       auto done = std::move(pending->done);
                       gtk_widget_destroy(GTK_WIDGET(dialog));
                       if (done) done(std::move(answer));
                     }),
                     pending);
    gtk_window_present(GTK_WINDOW(widget));
  }

  void show_save(const SaveDialog& dialog, PathDone done) override {
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(dialog.title.empty() ? nullptr : dialog.title.c_str(), parent_of(dialog.parent),
                                    GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    GtkFileChooser* file_chooser = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_do_overwrite_confirmation(file_chooser, dialog.confirm_overwrite);
    gtk_file_chooser_set_local_only(file_chooser, TRUE);
    if (dialog.start_folder) gtk_file_chooser_set_current_folder(file_chooser, dialog.start_folder->c_str());
    if (!dialog.suggested_name.empty()) gtk_file_chooser_set_current_name(file_chooser, dialog.suggested_name.c_str());
    add_filters(file_chooser, dialog.filters);
    run_chooser(open_, chooser, std::move(done));
  }

  void show_open(const OpenDialog& dialog, PathDone done) override {
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(dialog.title.empty() ? nullptr : dialog.title.c_str(), parent_of(dialog.parent),
                                    GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    GtkFileChooser* file_chooser = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_local_only(file_chooser, TRUE);
    gtk_file_chooser_set_select_multiple(file_chooser, FALSE);
    if (dialog.start_folder) gtk_file_chooser_set_current_folder(file_chooser, dialog.start_folder->c_str());
    add_filters(file_chooser, dialog.filters);
    run_chooser(open_, chooser, std::move(done));
  }

  void close_open_dialogs() override {
    // Hiding a chooser sends no response: its answer is dropped with it.
    for (GtkFileChooserNative* chooser : std::exchange(open_->choosers, {})) {
      gtk_native_dialog_hide(GTK_NATIVE_DIALOG(chooser));
      g_object_unref(chooser);
    }
    for (GtkWidget* message : std::exchange(open_->messages, {})) gtk_widget_destroy(message);
  }

 private:
  std::shared_ptr<OpenDialogs> open_ = std::make_shared<OpenDialogs>();
};

}  // namespace

void close_toolkit_questions() {
  // GTK asks its questions (a save dialog's "replace it?", its error messages) with
  // gtk_dialog_run, which returns once the dialog answers. Answered, GTK's own code goes on as
  // after a Cancel; a question destroyed under it instead would be used after it was freed.
  GList* toplevels = gtk_window_list_toplevels();
  std::vector<GtkDialog*> questions;
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    GtkWidget* widget = GTK_WIDGET(item->data);
    if (!GTK_IS_DIALOG(widget) || GTK_IS_FILE_CHOOSER_DIALOG(widget) || !gtk_widget_get_visible(widget)) continue;
    if (g_object_get_data(G_OBJECT(widget), own_dialog_key) != nullptr) continue;
    questions.push_back(GTK_DIALOG(g_object_ref(widget)));
  }
  g_list_free(toplevels);
  for (GtkDialog* question : questions) {
    gtk_dialog_response(question, GTK_RESPONSE_DELETE_EVENT);
    g_object_unref(question);
  }
}

std::shared_ptr<DialogLayer> make_gtk_dialog_layer() { return std::make_shared<GtkDialogLayer>(); }

}  // namespace qorv::framework
