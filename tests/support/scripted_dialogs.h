#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/dialogs.h"

namespace qorv::test {

// Native dialogs answered from a script instead of a user. Message dialogs take the next answer
// (a button label; an empty one, or none left, closes the dialog without a choice); file dialogs
// take the next scripted path (none left, or an empty answer: cancelled). Every message dialog is recorded as a JSON object (title, message, kind, buttons,
// parent, answer), in memory and, when a record file is given, as one line appended to it.
class ScriptedDialogs : public framework::DialogLayer {
 public:
  explicit ScriptedDialogs(std::deque<std::string> answers = {},
                           std::optional<std::filesystem::path> record_file = std::nullopt);

  // File dialogs are recorded too, one JSON line each (dialog "save" or "open", suggested_name,
  // start_folder, filters, parent, answer), in this file of their own.
  void record_file_dialogs(std::filesystem::path file);

  void show_message(const framework::MessageDialog& dialog,
                    std::function<void(framework::MessageAnswer)> done) override;
  void show_save(const framework::SaveDialog& dialog,
                 std::function<void(std::optional<std::filesystem::path>)> done) override;
  void show_open(const framework::OpenDialog& dialog,
                 std::function<void(std::optional<std::filesystem::path>)> done) override;

  std::vector<nlohmann::json> asked() const;

  // From now on save and open dialogs stay open, as for a user who has not decided yet, until
  // `answer_held_file_dialogs`. Any thread.
  void hold_file_dialogs();
  // How many file dialogs are open and held. Any thread.
  std::size_t held_file_dialogs() const;
  // Answers the held dialogs in the order they opened, each with what `answer` gives for it (none:
  // cancelled), and holds no more. Main thread, as the layer answers there.
  using FileDialog = std::variant<framework::SaveDialog, framework::OpenDialog>;
  void answer_held_file_dialogs(
      const std::function<std::optional<std::filesystem::path>(const FileDialog&)>& answer);

  // The next save or open dialog answers `path` (none: cancelled). Any thread.
  void answer_path(std::optional<std::filesystem::path> path);
  // The save and open dialogs asked so far, in order. Any thread.
  std::vector<FileDialog> asked_files() const;

 private:
  using PathDone = std::function<void(std::optional<std::filesystem::path>)>;
  // Answers `asked` with the next scripted path, or holds it open.
  void answer_or_hold(FileDialog asked, PathDone done);
  std::optional<std::filesystem::path> take_path(FileDialog asked);
  // Keeps `asked` and its answer. Called under the lock.
  void record(FileDialog asked, const std::optional<std::filesystem::path>& path);
  bool holding_ = false;
  std::deque<std::pair<FileDialog, PathDone>> held_;
  std::deque<std::optional<std::filesystem::path>> paths_;
  std::vector<FileDialog> asked_files_;
  mutable std::mutex lock_;
  std::deque<std::string> answers_;
  std::optional<std::filesystem::path> record_file_;
  std::optional<std::filesystem::path> file_record_;
  std::vector<nlohmann::json> asked_;
};

}  // namespace qorv::test
