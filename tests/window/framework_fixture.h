#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "framework/app.h"
#include "support/app_harness.h"
#include "support/temp_dir.h"

namespace qorv::test {

// A fresh home and data folders for each test, and a builder whose "qorv" scheme serves the
// pages put into `pages` (path -> HTML).
class FrameworkTest : public ::testing::Test {
 protected:
  FrameworkTest()
      : home_("HOME", (dir_ / "home").c_str()),
        data_("XDG_DATA_HOME", (dir_ / "data").c_str()),
        cache_("XDG_CACHE_HOME", (dir_ / "cache").c_str()),
        config_("XDG_CONFIG_HOME", (dir_ / "config").c_str()) {
    for (const char* folder : {"home", "data", "cache", "config"}) std::filesystem::create_directories(dir_ / folder);
    builder.config({"Framework test", "0.1.0", unique_identifier(), "", {}});
    builder.uri_scheme("qorv", [pages = pages_](const framework::SchemeRequest& request) {
      std::lock_guard lock(pages->mutex);
      auto it = pages->by_path.find(request.path);
      if (it == pages->by_path.end()) return framework::SchemeResponse{404, "text/plain", {}, "no page"};
      return framework::SchemeResponse{200, "text/html; charset=utf-8", {}, it->second};
    });
  }

  void page(const std::string& path, const std::string& html) {
    std::lock_guard lock(pages_->mutex);
    pages_->by_path[path] = html;
  }

  // A window on `url` whose page may call `commands` (and the bridge's own calls) as a local page.
  framework::Window open_window(framework::App& app, const std::string& url,
                                const std::vector<std::string>& permissions) {
    framework::Capability capability{"test-local", {"main"}, true, {}, permissions};
    EXPECT_TRUE(app.add_capability(capability).has_value());
    framework::WindowOptions options;
    options.url = url;
    options.data_directory = dir_ / "webview";
    auto window = app.create_window(options);
    EXPECT_TRUE(window.has_value()) << (window ? "" : window.error());
    return *window;
  }

  static std::string unique_identifier() {
    static int counter = 0;
    return "org.quorvane.FrameworkTest.p" + std::to_string(::getpid()) + "n" + std::to_string(++counter);
  }

  TempDir dir_;
  framework::Builder builder;

 private:
  struct Pages {
    std::mutex mutex;
    std::map<std::string, std::string> by_path;
  };
  std::shared_ptr<Pages> pages_ = std::make_shared<Pages>();
  ScopedEnv home_, data_, cache_, config_;
};

}  // namespace qorv::test
