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
#include "window/main_window_fixture.h"

namespace qorv::test {

// A builder whose "qorv" scheme serves the pages put into `pages` (path -> HTML), a fresh folder
// for each test, and the home and XDG folders of this test process (GLib reads those once per
// process, so every window test of the process shares them; ctest runs each test alone).
class FrameworkTest : public ::testing::Test {
 protected:
  FrameworkTest() {
    window_test::desktop();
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

  // The home folder of the process.
  static std::filesystem::path home() { return window_test::desktop().root / "home"; }

  TempDir dir_;
  framework::Builder builder;

 private:
  struct Pages {
    std::mutex mutex;
    std::map<std::string, std::string> by_path;
  };
  std::shared_ptr<Pages> pages_ = std::make_shared<Pages>();
};

}  // namespace qorv::test
