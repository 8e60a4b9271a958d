// The main window in a real GTK/WebKit window under the test display: the start page, its
// buttons, the page scripts and the navigation policy on real navigations and clicks.
#include "window/main_window_fixture.h"

#include <thread>

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "app/window/navigation_policy.h"
#include "app/window/start_page.h"
#include "desktop_log.h"
#include "listening_socket.h"
#include "support/screenshot.h"
#include "support/settings_portal.h"
#include "support/temp_dir.h"
#include "support/window_places.h"

namespace qorv {
namespace {

using namespace window_test;

using test::Rgb;
using test::TempDir;
using test::wait_until;
using test::write_file;

constexpr const char* dark_settings = R"({"format":"quorvane-settings","formatVersion":1,"settings":{"theme":"dark"}})";
constexpr const char* light_settings = R"({"format":"quorvane-settings","formatVersion":1,"settings":{"theme":"light"}})";

void xdotool(const std::string& arguments) {
  ASSERT_EQ(std::system(("xdotool " + arguments).c_str()), 0) << arguments;
}

// The main window's place on the screen as the window manager reports it (physical pixels).
std::optional<test::WindowGeometry> main_window_frame() {
  const auto window = test::visible_window_titled("Quorvane");
  return window ? test::window_geometry(*window) : std::nullopt;
}

// Clicks the centre of the element `selector` with the real pointer, wherever the window stands.
void click_element(WindowRun& run, const std::string& selector) {
  const auto frame = main_window_frame();
  ASSERT_TRUE(frame) << "the main window is not on the screen";
  const auto box = run.eval("(() => { const r = document.querySelector('" + selector +
                            "').getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()");
  ASSERT_TRUE(box.is_array());
  const int scale = test::display_scale();
  xdotool("mousemove --sync " + std::to_string(frame->x + static_cast<int>(box[0].get<double>() * scale)) + " " +
          std::to_string(frame->y + static_cast<int>(box[1].get<double>() * scale)) + " click 1");
}

// True once the dark start page's app bar is on the screen where the window stands: real clicks
// then reach the page.
bool dark_page_on_screen() {
  const Rgb panel = test::oklch_to_srgb(0.18, 0.006, 255);
  const int scale = test::display_scale();
  return wait_until([&] {
    const auto frame = main_window_frame();
    const auto shot = test::take_screenshot();
    return frame && shot && frame->x + 10 * scale < shot->width && frame->y + 10 * scale < shot->height &&
           test::close_to(shot->at(frame->x + 10 * scale, frame->y + 10 * scale), panel);
  }, 5000);
}

std::filesystem::path screenshot_path(const std::string& name) {
  return std::filesystem::path(QORV_BINARY_DIR) / "test-screenshots" / name;
}

// Checks the painted start page against its colours (OKLCH values of the page's own palette), at
// the place the size rule gives the window on this screen. Points are in the page's units, from
// the window's corner.
void expect_start_page_pixels(const std::string& name, double background_l, double panel_l, double border_l) {
  const auto place = test::expected_main_window_place();
  ASSERT_TRUE(place) << "no work area for the screen";
  const test::WindowGeometry frame = place->frame;
  const int scale = place->scale;
  const int width = static_cast<int>(frame.width / scale);
  const int height = static_cast<int>(frame.height / scale);
  const auto x_of = [&](int x) { return static_cast<int>(frame.x) + x * scale; };
  const auto y_of = [&](int y) { return static_cast<int>(frame.y) + y * scale; };
  const Rgb panel = test::oklch_to_srgb(panel_l, panel_l > 0.5 ? 0.002 : 0.006, 255);
  // The window shows its flat background colour until the page's first frame reaches the screen.
  std::optional<test::Screenshot> shot;
  wait_until([&] {
    shot = test::take_screenshot(screenshot_path(name));
    return shot && shot->width >= x_of(width) && shot->height >= y_of(height) &&
           test::close_to(shot->at(x_of(10), y_of(10)), panel);
  }, 5000);
  ASSERT_TRUE(shot);
  ASSERT_GE(shot->width, x_of(width));
  ASSERT_GE(shot->height, y_of(height));
  const Rgb background = test::oklch_to_srgb(background_l, background_l > 0.5 ? 0.004 : 0.006, 255);
  const Rgb border = test::oklch_to_srgb(border_l, border_l > 0.5 ? 0.007 : 0.008, 255);
  for (const auto& [x, y] : {std::pair{10, 10}, std::pair{width / 2, 20}, std::pair{300, 30}}) {
    EXPECT_TRUE(test::close_to(shot->at(x_of(x), y_of(y)), panel))
        << "app bar at " << x << "," << y << ": " << test::describe(shot->at(x_of(x), y_of(y))) << " expected "
        << test::describe(panel);
  }
  EXPECT_TRUE(test::close_to(shot->at(x_of(width / 2), y_of(39)), border))
      << test::describe(shot->at(x_of(width / 2), y_of(39)));
  for (const auto& [x, y] : {std::pair{width / 2, height / 2}, std::pair{5, height - 5}, std::pair{width - 5, 60}}) {
    EXPECT_TRUE(test::close_to(shot->at(x_of(x), y_of(y)), background))
        << "background at " << x << "," << y << ": " << test::describe(shot->at(x_of(x), y_of(y))) << " expected "
        << test::describe(background);
  }
  // The three button icons are drawn at the right end of the bar; the rest of the bar is flat.
  EXPECT_GT(shot->distinct_colours(x_of(width - 100), y_of(8), 96 * scale, 24 * scale), 1u);
  EXPECT_EQ(shot->distinct_colours(x_of(20), y_of(5), (width - 380) * scale, 30 * scale), 1u);
}

TEST(MainWindow, StartPageIsShownOnItsFirstPaintWithTheSettingsTheme) {
  run_main_window(dark_settings, [](WindowRun& run) {
    // Shown by the page's paint, well before the six-second fallback.
    EXPECT_TRUE(wait_until([&] { return run.window.is_visible().value_or(false); }, 5000));
    EXPECT_TRUE(run.window_shown->load());
    EXPECT_FALSE(mark_startup("placeholder painted")) << "the start page's paint was not recorded";
    ASSERT_TRUE(wait_until([&] { return run.page_ready(); }, 5000));

    EXPECT_EQ(run.url(), app_url());
    const auto globals = run.eval("window.__QORV_DESKTOP__");
    EXPECT_EQ(globals["platform"], "linux");
    EXPECT_EQ(globals["theme"], "dark");
    EXPECT_TRUE(globals["commit"].is_null() || globals["commit"].is_string());
    EXPECT_EQ(run.eval("Object.isFrozen(window.__QORV_DESKTOP__)"), true);
    EXPECT_EQ(run.eval("document.documentElement.dataset.theme"), "dark");
    EXPECT_EQ(run.eval("document.title"), "Quorvane");
    EXPECT_EQ(run.eval("[document.contentType, document.characterSet]"), nlohmann::json({"text/html", "UTF-8"}));
    EXPECT_EQ(run.eval("document.querySelector('header').getBoundingClientRect().height"), 40);
    EXPECT_EQ(run.eval("document.querySelector('header').classList.contains('windows')"), false);
    EXPECT_EQ(run.eval("document.querySelector('nav').hidden"), false);
    EXPECT_EQ(run.eval("[...document.querySelectorAll('nav button')].map(b => b.getAttribute('aria-label'))"),
              nlohmann::json({"Minimize", "Maximize", "Close"}));
    EXPECT_EQ(run.eval("document.querySelector('header').hasAttribute('data-qorv-drag-region')"), true);

    // The size rule for this screen's work area: smaller than 1472 x 932 (the 1280 x 800 test
    // screen), the window is maximised and fills it; larger (1920 x 1080), it is 1440 x 900 in
    // its middle.
    const auto place = test::expected_main_window_place();
    ASSERT_TRUE(place) << "no work area for the screen";
    EXPECT_EQ(run.window.is_maximized().value_or(!place->maximised), place->maximised);
    EXPECT_EQ(run.eval("[innerWidth, innerHeight]"),
              nlohmann::json({place->frame.width / place->scale, place->frame.height / place->scale}));
    std::optional<test::WindowGeometry> frame;
    EXPECT_TRUE(wait_until([&] { return (frame = main_window_frame()) == place->frame; }, 3000))
        << (frame ? test::describe(*frame) : "not on the screen") << ", expected " << test::describe(place->frame);
    expect_start_page_pixels("start_page_dark.png", 0.15, 0.18, 0.275);
  });
}

TEST(MainWindow, LightSettingsPaintTheLightStartPage) {
  run_main_window(light_settings, [](WindowRun& run) {
    ASSERT_TRUE(wait_until([&] { return run.window.is_visible().value_or(false); }, 5000));
    ASSERT_TRUE(wait_until([&] { return run.page_ready(); }, 5000));
    EXPECT_EQ(run.eval("window.__QORV_DESKTOP__.theme"), "light");
    EXPECT_EQ(run.eval("document.documentElement.dataset.theme"), "light");
    expect_start_page_pixels("start_page_light.png", 0.955, 0.985, 0.885);
  });
}

// A page that never reports a paint: the window still appears, six seconds after it was built.
// The theme "system" takes the system's preference into the page's prefers-color-scheme, at start
// and when it changes while the window is open.
void expect_system_theme_followed(const std::function<void(bool dark)>& prefer, bool start_dark) {
  prefer(start_dark);
  run_main_window("", [&](WindowRun& run) {
    ASSERT_TRUE(wait_until([&] { return run.window.is_visible().value_or(false); }, 5000));
    ASSERT_TRUE(wait_until([&] { return run.page_ready(); }, 5000));
    EXPECT_EQ(run.eval("window.__QORV_DESKTOP__.theme"), "system");
    for (const bool dark : {start_dark, !start_dark}) {
      if (dark != start_dark) prefer(dark);
      const char* theme = dark ? "dark" : "light";
      EXPECT_TRUE(wait_until([&] { return run.eval("document.documentElement.dataset.theme") == theme; }, 5000))
          << "the page's theme did not become " << theme;
      EXPECT_EQ(run.eval("matchMedia('(prefers-color-scheme: dark)').matches"), dark);
      const std::string shot = std::string("start_page_system_") + (start_dark ? "dark_then_" : "light_then_") + theme + ".png";
      if (dark) expect_start_page_pixels(shot, 0.15, 0.18, 0.275);
      else expect_start_page_pixels(shot, 0.955, 0.985, 0.885);
    }
  });
}

TEST(MainWindow, SystemThemeFollowsThePortal) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a session bus";
  std::optional<test::SettingsPortal> portal;
  expect_system_theme_followed([&](bool dark) {
    if (!portal) {
      portal.emplace(dark ? 1 : 2);
      ASSERT_TRUE(portal->serving());
    } else {
      portal->change_colour_scheme(dark ? 1 : 2);
    }
  }, true);
}

TEST(MainWindow, SystemThemeFollowsTheDesktopSettingsWithoutAPortal) {
  expect_system_theme_followed([](bool dark) {
    GSettings* settings = g_settings_new("org.gnome.desktop.interface");
    g_settings_set_string(settings, "color-scheme", dark ? "prefer-dark" : "prefer-light");
    g_settings_sync();
    g_object_unref(settings);
  }, false);
}

TEST(MainWindow, WithoutAPaintTheWindowIsShownAfterSixSeconds) {
  const auto silent_page = [](const framework::SchemeRequest&) {
    return framework::SchemeResponse{200, "text/html", {}, "<!doctype html><title>silent</title><body>"};
  };
  run_main_window(
      "",
      [](WindowRun& run) {
        ASSERT_TRUE(wait_until([&] { return run.eval("document.title") == "silent"; }, 5000));
        std::this_thread::sleep_for(std::chrono::seconds(2));
        EXPECT_FALSE(run.window.is_visible().value_or(true)) << "shown before a paint or the fallback";
        EXPECT_FALSE(run.window_shown->load());
        EXPECT_TRUE(wait_until([&] { return run.window.is_visible().value_or(false); }, 8000));
        EXPECT_TRUE(run.window_shown->load());
      },
      [&](framework::Builder& builder) { builder.uri_scheme("qorv", silent_page); });
}

// After the page's paint showed the window, the fallback does not show it a second time.
TEST(MainWindow, TheFallbackAfterAPaintShowsNothing) {
  run_main_window("", [](WindowRun& run) {
    ASSERT_TRUE(wait_until([&] { return run.window.is_visible().value_or(false); }, 5000));
    ASSERT_TRUE(run.window.hide());
    std::this_thread::sleep_for(std::chrono::milliseconds(6500));
    EXPECT_FALSE(run.window.is_visible().value_or(true));
  });
}

TEST(MainWindow, PaintsAndNoticeListeners) {
  run_main_window("", [](WindowRun& run) {
    ASSERT_TRUE(wait_until([&] { return run.page_ready(); }, 5000));
    EXPECT_EQ(run.eval("window.__QORV_DESKTOP__.theme"), "system");
    EXPECT_FALSE(run.notices_ready->load());
    run.eval("window.__QORV__.emit('qorv:notices-ready').then(() => true)");
    EXPECT_TRUE(wait_until([&] { return run.notices_ready->load(); }, 3000));
    // A paint without payload is the server page's: "page painted" is then recorded.
    run.eval("window.__QORV__.emit('qorv:painted').then(() => true)");
    EXPECT_TRUE(wait_until([&] { return !mark_startup("page painted"); }, 3000));
  });
}

TEST(MainWindow, AppBarButtonsMinimiseMaximiseAndClose) {
  // Maximised on a screen smaller than 1472 x 932, otherwise not: the button toggles either way.
  const auto place = test::expected_main_window_place();
  ASSERT_TRUE(place) << "no work area for the screen";
  const bool maximised = place->maximised;
  run_main_window(dark_settings, [&](WindowRun& run) {
    const auto maximised_is = [&](bool state) {
      return wait_until([&] { return run.window.is_maximized().value_or(!state) == state; }, 3000);
    };
    ASSERT_TRUE(wait_until([&] { return run.window.is_visible().value_or(false); }, 5000));
    ASSERT_TRUE(wait_until([&] { return run.page_ready(); }, 5000));
    ASSERT_TRUE(maximised_is(maximised));
    ASSERT_TRUE(dark_page_on_screen());

    click_element(run, "button[data-command=minimize]");
    EXPECT_TRUE(wait_until([&] { return run.window.is_minimized().value_or(false); }, 3000));
    ASSERT_TRUE(run.window.unminimize());
    ASSERT_TRUE(wait_until([&] { return !run.window.is_minimized().value_or(true); }, 3000));
    ASSERT_TRUE(maximised_is(maximised));
    ASSERT_TRUE(dark_page_on_screen());

    click_element(run, "button[data-command=toggle_maximize]");
    EXPECT_TRUE(maximised_is(!maximised));
    ASSERT_TRUE(maximised ? run.window.maximize() : run.window.unmaximize());
    ASSERT_TRUE(maximised_is(maximised));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(dark_page_on_screen());

    click_element(run, "button[data-command=close]");
    EXPECT_TRUE(wait_until([&] { return !run.app.window("main").has_value(); }, 3000));
  });
}

TEST(WindowNavigation, BeforeTheServerOnlyTheStartPageLoads) {
  run_main_window(dark_settings, [](WindowRun& run) {
    ASSERT_TRUE(wait_until([&] { return run.page_ready(); }, 5000));
    const std::string start = app_url();

    // Another origin is refused and handed to the default browser.
    run.eval("location.assign('https://help.quorvane.example/first')");
    EXPECT_TRUE(wait_until([&] { return desktop().was_opened("https://help.quorvane.example/first"); }, 5000));
    EXPECT_EQ(run.url(), start);

    // The start page's scheme and host with another path and query load (the same document).
    run.eval("location.assign('qorv://localhost/other/path?x=1')");
    EXPECT_TRUE(wait_until([&] { return run.url() == "qorv://localhost/other/path?x=1"; }, 5000));
    ASSERT_TRUE(wait_until([&] { return run.page_ready(); }, 5000));
    EXPECT_EQ(run.eval("document.title"), "Quorvane");

    // Every path and method answers the same document, as UTF-8 HTML.
    run.eval(R"((() => { window.answers = null; Promise.all(['/', '/any/path?q=1'].map((path, i) =>
      fetch(path, { method: i ? 'POST' : 'GET', body: i ? 'x' : undefined })
        .then(async r => [r.status, r.headers.get('content-type'), await r.text()])))
      .then(list => { window.answers = list; }, e => { window.answers = String(e); }); return true; })())");
    ASSERT_TRUE(wait_until([&] { return !run.eval("window.answers").is_null(); }, 5000));
    const auto answers = run.eval("window.answers");
    ASSERT_TRUE(answers.is_array()) << answers.dump();
    for (const auto& answer : answers) {
      EXPECT_EQ(answer[0], 200);
      EXPECT_EQ(answer[1], "text/html; charset=utf-8");
      EXPECT_EQ(answer[2], std::string(start_page_html()));
    }

    // A click on a link to another origin becomes a navigation, which opens outside.
    run.eval(R"((() => { const a = document.createElement('a'); a.id = 'out'; a.href = 'https://other.example/clicked';
      a.textContent = 'out'; a.style = 'position:fixed;left:100px;top:200px;width:200px;height:60px;display:block';
      document.body.appendChild(a); return true; })())");
    ASSERT_TRUE(dark_page_on_screen());
    click_element(run, "#out");
    EXPECT_TRUE(wait_until([&] { return desktop().was_opened("https://other.example/clicked"); }, 5000));
    EXPECT_EQ(run.url(), "qorv://localhost/other/path?x=1");

    // A same-origin link navigates normally.
    run.eval(R"((() => { const a = document.createElement('a'); a.id = 'same'; a.href = '/second';
      a.textContent = 'same'; document.body.appendChild(a); a.click(); return true; })())");
    EXPECT_TRUE(wait_until([&] { return run.url() == "qorv://localhost/second"; }, 5000));
    ASSERT_TRUE(wait_until([&] { return run.page_ready(); }, 5000));

    // mailto opens the e-mail application; a file URL is refused without a word.
    run.eval(R"((() => { for (const href of ['file:///etc/hostname', 'mailto:help@quorvane.example']) {
      const a = document.createElement('a'); a.href = href; document.body.appendChild(a); a.click(); } return true; })())");
    EXPECT_TRUE(wait_until([&] { return desktop().was_opened("mailto:help@quorvane.example"); }, 5000));
    EXPECT_FALSE(desktop().was_opened("file:///etc/hostname"));

    // A new window is never made; its URL opens outside.
    run.eval("window.open('https://other.example/popup'); true");
    EXPECT_TRUE(wait_until([&] { return desktop().was_opened("https://other.example/popup"); }, 5000));
    EXPECT_EQ(run.url(), "qorv://localhost/second");

    // No default browser for http: the error dialog, not waited for.
    run.eval("location.assign('http://no-browser.example/')");
    EXPECT_TRUE(wait_until([&] { return !run.dialogs->messages().empty(); }, 5000));
    const auto messages = run.dialogs->messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].message, "Could not open the link. Set a default browser or copy the link into your browser.");
    EXPECT_EQ(messages[0].kind, framework::MessageKind::error);
    EXPECT_EQ(messages[0].title, "Quorvane");
    EXPECT_EQ(run.url(), "qorv://localhost/second");
  });
}

TEST(WindowNavigation, AfterTheServerOnlyItsOriginLoads) {
  httplib::Server server;
  server.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<!doctype html><title>server page</title><header></header>"
                    "<a id='file' href='/export.stl' download>export</a>",
                    "text/html");
  });
  server.Get("/export.stl", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Disposition", "attachment; filename=export.stl");
    res.set_content("solid x\nendsolid x\n", "model/stl");
  });
  const int port = listening::bind_http_server(server, "127.0.0.1", 0).value_or(-1);
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);

  run_main_window(dark_settings, [&](WindowRun& run) {
    ASSERT_TRUE(wait_until([&] { return run.page_ready(); }, 5000));
    ASSERT_TRUE(run.server_origin->set(origin));
    run.notices_ready->store(true);
    ASSERT_TRUE(run.window.navigate(origin + "/"));
    ASSERT_TRUE(wait_until([&] { return run.eval("document.title") == "server page"; }, 5000));
    EXPECT_FALSE(run.notices_ready->load()) << "a navigation to the server clears notices_ready";
    run.notices_ready->store(true);
    run.eval("location.assign('/?again')");
    EXPECT_TRUE(wait_until([&] { return !run.notices_ready->load(); }, 5000)) << "each navigation clears it";
    ASSERT_TRUE(wait_until([&] { return run.page_ready() && run.url() == origin + "/?again"; }, 5000));
    EXPECT_EQ(run.eval("window.__QORV_DESKTOP__.platform"), "linux");
    // From here on no page loads: refused navigations and a download leave the page listening.
    run.notices_ready->store(true);

    // The same port under the host name localhost is refused and handed outside (http has no
    // default browser here, so the failure dialog shows); the start page is refused without a
    // word; another scheme, or the next port, is refused and handed outside.
    const std::string port_text = std::to_string(port);
    run.eval("location.assign('http://localhost:" + port_text + "/')");
    EXPECT_TRUE(wait_until([&] { return run.dialogs->messages().size() == 1; }, 5000));
    run.eval("location.assign('qorv://localhost/')");
    run.eval("setTimeout(() => location.assign('https://127.0.0.1:" + port_text + "/'), 100)");
    EXPECT_TRUE(wait_until([&] { return desktop().was_opened("https://127.0.0.1:" + port_text + "/"); }, 5000));
    EXPECT_EQ(run.dialogs->messages().size(), 1u) << "the start page must not be handed outside";
    run.eval("location.assign('http://127.0.0.1:" + std::to_string(port + 1) + "/')");
    EXPECT_TRUE(wait_until([&] { return run.dialogs->messages().size() == 2; }, 5000));
    EXPECT_EQ(run.url(), origin + "/?again");

    // A download from the server's origin never reaches the web view's own download handling.
    run.eval("document.getElementById('file').click(); true");
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(run.url(), origin + "/?again");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(desktop().root.path())) {
      EXPECT_NE(entry.path().filename(), "export.stl") << entry.path();
    }
    EXPECT_EQ(run.dialogs->messages().size(), 2u);
    EXPECT_TRUE(run.notices_ready->load()) << "a navigation that loaded no page cleared notices_ready";
  });
  server.stop();
  serving.join();
}

}  // namespace
}  // namespace qorv
