#pragma once

// Runs the main window in a real GTK/WebKit application under the test display.
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app/window/main_window.h"
#include "app/window/start_page.h"
#include "framework/app.h"
#include "support/screenshot.h"
#include "support/temp_dir.h"
#include "support/url_handlers.h"

namespace qorv::window_test {

using test::TempDir;
using test::wait_until;
using test::write_file;

// One environment per test process: GLib reads the XDG folders once, so they are set before the
// first window and kept. https and mailto links go to a recorder; http has no handler at all.
struct DesktopEnvironment {
  TempDir root;
  std::filesystem::path record = root / "opened-urls.txt";
  DesktopEnvironment() {
    for (const char* name : {"home", "data", "config", "cache"}) std::filesystem::create_directories(root / name);
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    unsetenv("QORV_HOME");
    test::install_url_handlers(root / "data", root / "config", {"https", "mailto"}, record);
  }
  std::vector<std::string> opened() const { return test::recorded_urls(record); }
  bool was_opened(const std::string& url) const {
    for (const auto& u : opened()) {
      if (u == url) return true;
    }
    return false;
  }
};

inline DesktopEnvironment& desktop() {
  static DesktopEnvironment environment;
  return environment;
}

// Answers every dialog with its default button and remembers it.
class RecordingDialogs : public framework::DialogLayer {
 public:
  void show_message(const framework::MessageDialog& dialog, std::function<void(framework::MessageAnswer)> done) override {
    {
      std::lock_guard guard(lock_);
      messages_.push_back(dialog);
    }
    done(framework::MessageAnswer{"OK"});
  }
  void show_save(const framework::SaveDialog&, std::function<void(std::optional<std::filesystem::path>)> done) override {
    done(std::nullopt);
  }
  void show_open(const framework::OpenDialog&, std::function<void(std::optional<std::filesystem::path>)> done) override {
    done(std::nullopt);
  }
  std::vector<framework::MessageDialog> messages() {
    std::lock_guard guard(lock_);
    return messages_;
  }

 private:
  std::mutex lock_;
  std::vector<framework::MessageDialog> messages_;
};

// What one window test works with.
struct WindowRun {
  framework::App& app;
  framework::Window window;
  std::shared_ptr<ServerOrigin> server_origin;
  SharedFlag window_shown;
  SharedFlag notices_ready;
  std::shared_ptr<RecordingDialogs> dialogs;

  nlohmann::json eval(const std::string& script) {
    auto result = window.eval(script);
    EXPECT_TRUE(result) << script << ": " << (result ? "" : result.error());
    return result ? *result : nlohmann::json();
  }
  std::string url() { return window.url().value_or(""); }
  bool page_ready() { return eval("document.readyState === 'complete' && !!document.querySelector('header')") == true; }
};

// Builds the application with the start page's scheme, builds the main window on a thread of its
// own (as the start-up continuation does) and runs `body` there; the loop then ends.
inline void run_main_window(const std::string& settings_json, const std::function<void(WindowRun&)>& body,
                            const std::function<void(framework::Builder&)>& configure = {}) {
  desktop();
  TempDir data;
  if (!settings_json.empty()) write_file(data / "settings.json", settings_json);
  auto dialogs = std::make_shared<RecordingDialogs>();
  framework::Builder builder;
  builder.config(framework::AppConfig{"Quorvane", "0.1.0", "org.quorvane.test.window", "window test", {}});
  builder.dialog_layer(dialogs);
  builder.uri_scheme("qorv", serve_start_page);
  if (configure) configure(builder);
  builder.setup([&](framework::App& app) -> std::expected<void, std::string> {
    std::thread([app, &data, &body, dialogs]() mutable {
      auto origin = std::make_shared<ServerOrigin>();
      auto shown = make_shared_flag();
      auto ready = make_shared_flag();
      auto built = build_main_window(app, DataFolder{data.path(), DataSource::flag, {}, {}}, origin, shown, ready);
      EXPECT_TRUE(built) << (built ? "" : built.error());
      auto window = app.window("main");
      EXPECT_TRUE(window.has_value());
      if (built && window) {
        WindowRun run{app, *window, origin, shown, ready, dialogs};
        body(run);
      }
      app.exit(0);
    }).detach();
    return {};
  });
  auto app = builder.build();
  ASSERT_TRUE(app) << app.error();
  app->run();
}

}  // namespace qorv::window_test
