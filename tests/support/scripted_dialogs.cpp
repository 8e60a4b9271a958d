#include "support/scripted_dialogs.h"

#include <fstream>

namespace qorv::test {

ScriptedDialogs::ScriptedDialogs(std::deque<std::string> answers, std::optional<std::filesystem::path> record_file)
    : answers_(std::move(answers)), record_file_(std::move(record_file)) {}

void ScriptedDialogs::show_message(const framework::MessageDialog& dialog,
                                   std::function<void(framework::MessageAnswer)> done) {
  // Indexed by the value of dialog.kind, so the order must match that enum.
  static constexpr const char* kinds[] = {"info", "warning", "error"};
  framework::MessageAnswer answer;
  {
    std::lock_guard guard(lock_);
    if (!answers_.empty()) {
      // An empty answer is used up like any other but leaves the button unset.
      if (!answers_.front().empty()) answer.button = answers_.front();
      answers_.pop_front();
    }
    nlohmann::json line = {{"title", dialog.title},
                           {"message", dialog.message},
                           {"kind", kinds[static_cast<int>(dialog.kind)]},
                           {"buttons", dialog.buttons},
                           {"parent", dialog.parent.has_value()},
                           {"answer", answer.button ? nlohmann::json(*answer.button) : nlohmann::json()}};
    // The temporary stream closes at the end of the statement, so the line is in the file before
    // `done` runs.
    if (record_file_) std::ofstream(*record_file_, std::ios::app) << line.dump() << '\n';
    asked_.push_back(std::move(line));
  }
  // Called with the lock released, since `done` may show another dialog or read asked().
  done(answer);
}

void ScriptedDialogs::answer_path(std::optional<std::filesystem::path> path) {
  std::lock_guard guard(lock_);
  paths_.push_back(std::move(path));
}

void ScriptedDialogs::record_file_dialogs(std::filesystem::path file) {
  std::lock_guard guard(lock_);
  file_record_ = std::move(file);
}

std::optional<std::filesystem::path> ScriptedDialogs::take_path(FileDialog asked) {
  std::lock_guard guard(lock_);
  std::optional<std::filesystem::path> path;
  if (!paths_.empty()) {
    path = std::move(paths_.front());
    paths_.pop_front();
  }
  record(std::move(asked), path);
  return path;
}

void ScriptedDialogs::record(FileDialog asked, const std::optional<std::filesystem::path>& path) {
  if (file_record_) {
    auto folder = [](const std::optional<std::filesystem::path>& f) { return f ? nlohmann::json(f->string()) : nlohmann::json(); };
    nlohmann::json line = std::visit(
        [&](const auto& dialog) {
          nlohmann::json filters = nlohmann::json::array();
          for (const auto& filter : dialog.filters) filters.push_back({{"name", filter.name}, {"extensions", filter.extensions}});
          return nlohmann::json{{"start_folder", folder(dialog.start_folder)}, {"filters", filters},
                                {"parent", dialog.parent.has_value()}, {"title", dialog.title}};
        },
        asked);
    if (const auto* save = std::get_if<framework::SaveDialog>(&asked)) {
      line["dialog"] = "save";
      line["suggested_name"] = save->suggested_name;
    } else {
      line["dialog"] = "open";
    }
    line["answer"] = folder(path);
    std::ofstream(*file_record_, std::ios::app) << line.dump() << '\n';
  }
  asked_files_.push_back(std::move(asked));
}

std::vector<ScriptedDialogs::FileDialog> ScriptedDialogs::asked_files() const {
  std::lock_guard guard(lock_);
  return asked_files_;
}

void ScriptedDialogs::answer_or_hold(FileDialog asked, PathDone done) {
  {
    std::lock_guard guard(lock_);
    if (holding_) {
      held_.emplace_back(std::move(asked), std::move(done));
      return;
    }
  }
  done(take_path(std::move(asked)));
}

void ScriptedDialogs::show_save(const framework::SaveDialog& dialog,
                                std::function<void(std::optional<std::filesystem::path>)> done) {
  answer_or_hold(dialog, std::move(done));
}

void ScriptedDialogs::show_open(const framework::OpenDialog& dialog,
                                std::function<void(std::optional<std::filesystem::path>)> done) {
  answer_or_hold(dialog, std::move(done));
}

void ScriptedDialogs::hold_file_dialogs() {
  std::lock_guard guard(lock_);
  holding_ = true;
}

std::size_t ScriptedDialogs::held_file_dialogs() const {
  std::lock_guard guard(lock_);
  return held_.size();
}

void ScriptedDialogs::answer_held_file_dialogs(
    const std::function<std::optional<std::filesystem::path>(const FileDialog&)>& answer) {
  std::deque<std::pair<FileDialog, PathDone>> held;
  {
    std::lock_guard guard(lock_);
    holding_ = false;
    held.swap(held_);
  }
  for (auto& [asked, done] : held) {
    std::optional<std::filesystem::path> path = answer(asked);
    {
      std::lock_guard guard(lock_);
      record(asked, path);
    }
    done(std::move(path));
  }
}

std::vector<nlohmann::json> ScriptedDialogs::asked() const {
  std::lock_guard guard(lock_);
  return asked_;
}

}  // namespace qorv::test
