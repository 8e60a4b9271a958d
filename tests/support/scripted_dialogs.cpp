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

void ScriptedDialogs::show_save(const framework::SaveDialog&,
                                std::function<void(std::optional<std::filesystem::path>)> done) {
  done(std::nullopt);
}

void ScriptedDialogs::show_open(const framework::OpenDialog&,
                                std::function<void(std::optional<std::filesystem::path>)> done) {
  done(std::nullopt);
}

std::vector<nlohmann::json> ScriptedDialogs::asked() const {
  std::lock_guard guard(lock_);
  return asked_;
}

}  // namespace qorv::test
