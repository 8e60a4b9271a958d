// Navigation, new-window and download decisions, init scripts and the custom scheme.
#include <mutex>
#include <thread>

#include "framework/capability.h"
#include "window/framework_fixture.h"

namespace qorv::test {
namespace {

using nlohmann::json;
namespace fw = framework;

// Collects the addresses handed to the window's callbacks while the test polls them. One mutex
// guards all three lists, so they are reached through get and add.
struct Seen {
  std::mutex mutex;
  std::vector<std::string> navigations, new_windows, downloads;
  // The member pointer picks the list. Returning a copy lets the caller search it without holding
  // the lock while callbacks go on adding.
  std::vector<std::string> get(std::vector<std::string> Seen::*list) {
    std::lock_guard lock(mutex);
    return this->*list;
  }
  void add(std::vector<std::string> Seen::*list, const std::string& url) {
    std::lock_guard lock(mutex);
    (this->*list).push_back(url);
  }
};

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

TEST_F(FrameworkTest, NavigationNewWindowAndDownloadRequestsReachTheirHandlers) {
  // The download attribute turns a click on the link into a download request instead of a
  // navigation.
  page("/", "<!doctype html><body><a id=dl href=\"qorv://localhost/file.bin\" download>file</a></body>");
  page("/allowed", "<!doctype html><p>allowed</p>");
  page("/file.bin", "0123456789");
  // Each callback holds a share, so the lists live as long as a callback that may still write to
  // them.
  auto seen = std::make_shared<Seen>();
  const int code = run_app_with(builder, [&](fw::App& app) {
    fw::WindowOptions options;
    options.url = "qorv://localhost/";
    options.data_directory = dir_ / "webview";
    options.on_navigation = [seen](const std::string& url) {
      // Recorded before the decision, so that refused addresses appear in the list too.
      seen->add(&Seen::navigations, url);
      // True lets the navigation go ahead. An address containing "refused" gives false and is
      // cancelled.
      return url.find("refused") == std::string::npos;
    };
    options.on_new_window = [seen](const std::string& url) { seen->add(&Seen::new_windows, url); };
    options.on_download = [seen](fw::Window&, const std::string& url) {
      seen->add(&Seen::downloads, url);
      // False turns the download down. The search of the home folder at the end relies on this.
      return false;
    };
    auto window = app.create_window(options);
    ASSERT_TRUE(window.has_value());
    // Waits for the complete document, because the script below looks up the link by its id.
    ASSERT_TRUE(wait_for_page(*window, "location.href === 'qorv://localhost/' && document.readyState === 'complete'")
                    .is_boolean());
    EXPECT_TRUE(contains(seen->get(&Seen::navigations), "qorv://localhost/"));

    ASSERT_TRUE(window->eval("location.assign('https://example.com/refused'); true").has_value());
    ASSERT_TRUE(wait_until([&] { return contains(seen->get(&Seen::navigations), "https://example.com/refused"); }));
    ASSERT_TRUE(window->eval("window.open('https://example.com/new'); true").has_value());
    ASSERT_TRUE(wait_until([&] { return contains(seen->get(&Seen::new_windows), "https://example.com/new"); }));
    auto clicked = window->eval("document.getElementById('dl').click(); true");
    ASSERT_TRUE(clicked.has_value()) << clicked.error();
    ASSERT_TRUE(wait_until([&] { return contains(seen->get(&Seen::downloads), "qorv://localhost/file.bin"); }));
    // Leaves time for a late effect of the three requests to show. Afterwards the window must
    // still be open and on its first page.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(window->url().value_or(""), "qorv://localhost/");
    EXPECT_FALSE(app.window("main") == std::nullopt);

    ASSERT_TRUE(window->navigate("qorv://localhost/allowed").has_value());
    // The expression yields the path itself once the other conditions hold, so the comparison sees
    // a string and not true.
    EXPECT_EQ(wait_for_page(*window, "location.pathname === '/allowed' && document.readyState === 'complete' && location.pathname"),
              "/allowed");
  });
  EXPECT_EQ(code, 0);
  // The cancelled download wrote nothing.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home()))
    EXPECT_NE(entry.path().filename(), "file.bin") << entry.path();
}

TEST_F(FrameworkTest, InitScriptsRunInOrderBeforeThePageInTheTopFrameOnly) {
  // Appends to whatever order exists or starts a new list. "page" in last place thus shows that
  // the init scripts had already run.
  page("/", "<!doctype html><html><head><script>window.order = (window.order || []).concat('page');</script></head>"
            "<body><iframe src=\"qorv://localhost/frame\"></iframe></body></html>");
  // The frame has the same origin as its parent and may write to it. It reports its own
  // window.order, which is the text "undefined" if no init script ran there.
  page("/frame", "<!doctype html><script>parent.frameSaw = String(window.order);</script>");
  const int code = run_app_with(builder, [&](fw::App& app) {
    fw::WindowOptions options;
    options.url = "qorv://localhost/";
    // The first script also records the type of the bridge, where "object" means that the bridge
    // exists before any init script. The second calls push and would throw if it ran first.
    options.init_scripts = {"window.order = ['first', typeof window.__QORV__];", "window.order.push('second');"};
    auto window = app.create_window(options);
    ASSERT_TRUE(window.has_value());
    EXPECT_EQ(wait_for_page(*window, "window.frameSaw !== undefined && [window.order, window.frameSaw]"),
              json::parse(R"([["first", "object", "second", "page"], "undefined"])"));
  });
  EXPECT_EQ(code, 0);
}

TEST_F(FrameworkTest, SchemeHandlerGetsThePathAndAnswersStatusTypeAndHeaders) {
  std::mutex mutex;
  std::vector<std::string> paths;
  // A builder of its own, because the fixture's builder already has a handler for this scheme.
  fw::Builder custom;
  custom.config({"Framework test", "0.1.0", unique_identifier(), "", {}});
  custom.uri_scheme("qorv", [&](const fw::SchemeRequest& request) {
    {
      // The inner block holds the lock for the recording alone, so the answer is built without it.
      std::lock_guard lock(mutex);
      paths.push_back(request.path);
    }
    if (request.path == "/data.json")
      return fw::SchemeResponse{201, "application/json", {{"X-Test", "yes"}}, R"({"answer":42})"};
    if (request.path == "/")
      return fw::SchemeResponse{200, "text/html", {}, "<!doctype html><title>start</title>"};
    return fw::SchemeResponse{404, "text/plain", {}, "missing"};
  });
  const int code = run_app_with(custom, [&](fw::App& app) {
    fw::WindowOptions options;
    options.url = "qorv://localhost/";
    auto window = app.create_window(options);
    ASSERT_TRUE(window.has_value());
    ASSERT_TRUE(wait_for_page(*window, "document.title === 'start'").is_boolean());
    ASSERT_TRUE(window->eval(R"(
      Promise.all([fetch('/data.json'), fetch('/nothing?x=1')]).then(async ([a, b]) => {
        window.fetched = [a.status, a.headers.get('content-type'), a.headers.get('x-test'), await a.json(),
                          b.status, await b.text()];
      }); true)").has_value());
    EXPECT_EQ(wait_for_page(*window, "window.fetched"),
              json::parse(R"([201, "application/json", "yes", {"answer": 42}, 404, "missing"])"));
  });
  EXPECT_EQ(code, 0);
  std::lock_guard lock(mutex);
  // The query is not part of the path: /nothing?x=1 arrives as /nothing. The exact list also shows
  // that each address was asked for once.
  EXPECT_EQ(paths, (std::vector<std::string>{"/", "/data.json", "/nothing"}));
}

TEST_F(FrameworkTest, OpenUrlHandsTheAddressToTheDefaultApplicationOrSaysWhyNot) {
  const int code = run_app_with(builder, [&](fw::App& app) {
    EXPECT_TRUE(app.open_url("https://example.com/opened?by=framework").has_value());
    // open_url returns once the address is handed over, so the opening itself is awaited through
    // the desktop's record.
    EXPECT_TRUE(wait_until([] { return window_test::desktop().was_opened("https://example.com/opened?by=framework"); }));
    // This desktop has no application for http.
    auto failed = app.open_url("http://example.com/");
    ASSERT_FALSE(failed.has_value());
    // A missing application counts as a failure with a text, not as a cancellation.
    EXPECT_FALSE(failed.error().cancelled);
    EXPECT_FALSE(failed.error().message.empty());
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace qorv::test
