#include "support/scripted_dialogs.h"

#include <fstream>

namespace qorv::test {

ScriptedDialogs::ScriptedDialogs(std::deque<std::string> answers, std::optional<std::filesystem::path> record_file)
    : answers_(std::move(answers)), record_file_(std::move(record_file)) {}

void ScriptedDialogs::show_message(const framework::MessageDialog& dialog,
                                   std::function<void(framework::MessageAnswer)> done) {
  static constexpr const char* kinds[] = {"info", "warning", "error"};
  framework::MessageAnswer answer;
  {
    std::lock_guard guard(lock_);
    if (!answers_.empty()) {
      if (!answers_.front().empty()) answer.button = answers_.front();
      answers_.pop_front();
    }
    nlohmann::json line = {{"title", dialog.title},
                           {"message", dialog.message},
                           {"kind", kinds[static_cast<int>(dialog.kind)]},
                           {"buttons", dialog.buttons},
                           {"parent", dialog.parent.has_value()},
                           {"answer", answer.button ? nlohmann::json(*answer.button) : nlohmann::json()}};
    if (record_file_) std::ofstream(*record_file_, std::ios::app) << line.dump() << '\n';
    asked_.push_back(std::move(line));
  }
  done(answer);
}

void ScriptedDialogs::answer_path(std::optional<std::filesystem::path> path) {
  std::lock_guard guard(lock_);
  paths_.push_back(std::move(path));
}

std::optional<std::filesystem::path> ScriptedDialogs::take_path(FileDialog asked) {
  std::lock_guard guard(lock_);
  asked_files_.push_back(std::move(asked));
  if (paths_.empty()) return std::nullopt;
  auto path = std::move(paths_.front());
  paths_.pop_front();
  return path;
}

std::vector<ScriptedDialogs::FileDialog> ScriptedDialogs::asked_files() const {
  std::lock_guard guard(lock_);
  return asked_files_;
}

void ScriptedDialogs::show_save(const framework::SaveDialog& dialog,
                                std::function<void(std::optional<std::filesystem::path>)> done) {
  done(take_path(dialog));
}

void ScriptedDialogs::show_open(const framework::OpenDialog& dialog,
                                std::function<void(std::optional<std::filesystem::path>)> done) {
  done(take_path(dialog));
}

std::vector<nlohmann::json> ScriptedDialogs::asked() const {
  std::lock_guard guard(lock_);
  return asked_;
}

}  // namespace qorv::test
