#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/window.h"

namespace qorv::framework {

enum class MessageKind { info, warning, error };

// A native message dialog. With no buttons it has the single default button "OK".
struct MessageDialog {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::info;
  std::vector<std::string> buttons;  // in display order
  std::optional<Window> parent;      // modal to it; none: an unowned dialog
};

// The label of the button the user chose; none when the dialog was closed another way.
struct MessageAnswer {
  std::optional<std::string> button;
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot: "stl"
  std::vector<std::string> mime_types;  // content types the filter also lets through
};

// The system's save-file dialog.
struct SaveDialog {
  std::string title;                          // empty: the system's own
  std::string suggested_name;
  std::optional<std::filesystem::path> start_folder;
  std::vector<FileFilter> filters;
  bool confirm_overwrite = true;              // the dialog asks before a picked existing file
  std::optional<Window> parent;
};

// The system's open-file dialog for one file.
struct OpenDialog {
  std::string title;
  std::optional<std::filesystem::path> start_folder;
  std::vector<FileFilter> filters;
  std::optional<Window> parent;
};

// Shows native dialogs. The program uses the GTK layer; tests use a scripted one that answers
// from a script and records what was asked. Every method is called on the main thread only and
// returns at once; `done` is called exactly once, on the main thread, with the answer.
class DialogLayer {
 public:
  virtual ~DialogLayer() = default;
  virtual void show_message(const MessageDialog& dialog, std::function<void(MessageAnswer)> done) = 0;
  // The chosen local path, or none when the user cancelled (or picked something not local).
  virtual void show_save(const SaveDialog& dialog,
                         std::function<void(std::optional<std::filesystem::path>)> done) = 0;
  virtual void show_open(const OpenDialog& dialog,
                         std::function<void(std::optional<std::filesystem::path>)> done) = 0;
  // At the end of the run: takes the dialogs still open off the screen without answering them.
  virtual void close_open_dialogs() {}
};

// The GTK dialogs (GtkMessageDialog, GtkFileChooserNative). Any thread (the layer's methods are
// main thread only).
std::shared_ptr<DialogLayer> make_gtk_dialog_layer();

}  // namespace qorv::framework
