#pragma once

#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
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

  // The next save or open dialog answers `path` (none: cancelled). Any thread.
  void answer_path(std::optional<std::filesystem::path> path);
  // The save and open dialogs asked so far, in order. Any thread.
  using FileDialog = std::variant<framework::SaveDialog, framework::OpenDialog>;
  std::vector<FileDialog> asked_files() const;

 private:
  std::optional<std::filesystem::path> take_path(FileDialog asked);
  std::deque<std::optional<std::filesystem::path>> paths_;
  std::vector<FileDialog> asked_files_;
  mutable std::mutex lock_;
  std::deque<std::string> answers_;
  std::optional<std::filesystem::path> record_file_;
  std::optional<std::filesystem::path> file_record_;
  std::vector<nlohmann::json> asked_;
};

}  // namespace qorv::test
