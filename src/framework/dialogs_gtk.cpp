#include <fmt/format.h>

#include "framework/internal.h"

namespace qorv::framework {

namespace {

GtkWindow* parent_of(const std::optional<Window>& parent) {
  if (!parent) return nullptr;
  WindowShared& w = *parent->shared();
  return w.closed || w.window == nullptr ? nullptr : GTK_WINDOW(w.window);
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

void run_chooser(GtkFileChooserNative* chooser, PathDone done) {
  auto* holder = new PathDone(std::move(done));
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     std::unique_ptr<PathDone> done(static_cast<PathDone*>(data));
                     std::optional<std::filesystem::path> path;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                         path = std::filesystem::path(name);
                         g_free(name);
                       }
                     }
                     g_object_unref(dialog);
                     (*done)(std::move(path));
                   }),
                   holder);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

class GtkDialogLayer final : public DialogLayer {
 public:
  void show_message(const MessageDialog& dialog, std::function<void(MessageAnswer)> done) override {
    GtkWindow* parent = parent_of(dialog.parent);
    GtkWidget* widget = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               message_type(dialog.kind), GTK_BUTTONS_NONE, "%s",
                                               dialog.message.c_str());
    gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
    auto labels = std::make_unique<std::vector<std::string>>(dialog.buttons);
    if (labels->empty()) labels->push_back("OK");
    for (std::size_t i = 0; i < labels->size(); ++i) gtk_dialog_add_button(GTK_DIALOG(widget), (*labels)[i].c_str(), int(i));
    gtk_dialog_set_default_response(GTK_DIALOG(widget), 0);
    if (parent == nullptr) gtk_window_set_keep_above(GTK_WINDOW(widget), TRUE);
    struct Pending {
      std::unique_ptr<std::vector<std::string>> labels;
      std::function<void(MessageAnswer)> done;
    };
    auto* pending = new Pending{std::move(labels), std::move(done)};
    g_signal_connect(widget, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
                       std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
                       MessageAnswer answer;
                       if (response >= 0 && std::size_t(response) < pending->labels->size())
                         answer.button = (*pending->labels)[std::size_t(response)];
                       gtk_widget_destroy(GTK_WIDGET(dialog));
                       if (pending->done) pending->done(std::move(answer));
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
    run_chooser(chooser, std::move(done));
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
    run_chooser(chooser, std::move(done));
  }
};

}  // namespace

std::shared_ptr<DialogLayer> make_gtk_dialog_layer() { return std::make_shared<GtkDialogLayer>(); }

}  // namespace qorv::framework
