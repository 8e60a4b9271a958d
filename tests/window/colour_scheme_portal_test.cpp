// The system's colour preference read from, and followed through, a settings portal on the session
// bus (a small portal of the test's own), or the desktop's GSettings key where no portal runs
// (the tests' memory settings backend).
#include "platform/colour_scheme.h"

#include <chrono>
#include <cstdlib>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "support/settings_portal.h"

namespace qorv {
namespace {

using test::SettingsPortal;

bool has_session_bus() { return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }

// Sets the desktop's GSettings colour scheme ("default", "prefer-dark", "prefer-light").
void set_desktop_scheme(const char* value) {
  GSettings* settings = g_settings_new("org.gnome.desktop.interface");
  g_settings_set_string(settings, "color-scheme", value);
  g_settings_sync();
  g_object_unref(settings);
}

// Runs the default main context (where the watch reports) until `count` reports have come, or a
// few seconds have passed.
void run_until_reports(const std::vector<bool>& reports, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (reports.size() < count && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
  }
}

// Gives pending signals a moment to arrive, for checks that nothing is reported.
void settle() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
}

TEST(ColourSchemePortal, AnswersOfThePortalDecide) {
  if (!has_session_bus()) GTEST_SKIP() << "needs a session bus";
  set_desktop_scheme("prefer-dark");  // the portal's answer counts, not the key's
  struct Case {
    std::uint32_t scheme;
    bool knows_read_one;
    bool dark;
  };
  for (const Case& c : {Case{1, true, true}, Case{2, true, false}, Case{0, true, false}, Case{1, false, true},
                        Case{2, false, false}}) {
    SettingsPortal portal(c.scheme, c.knows_read_one);
    ASSERT_TRUE(portal.serving());
    EXPECT_EQ(platform::system_prefers_dark(), c.dark) << c.scheme << (c.knows_read_one ? "" : " (Read only)");
  }
}

TEST(ColourSchemeWatch, FollowsThePortalsChanges) {
  if (!has_session_bus()) GTEST_SKIP() << "needs a session bus";
  set_desktop_scheme("default");
  SettingsPortal portal(1);
  ASSERT_TRUE(portal.serving());
  std::vector<bool> reports;
  platform::ColourSchemeWatch watch([&](bool dark) { reports.push_back(dark); });
  EXPECT_EQ(watch.prefers_dark(), true);

  portal.change_colour_scheme(2);
  run_until_reports(reports, 1);
  portal.change_colour_scheme(1);
  run_until_reports(reports, 2);
  EXPECT_EQ(reports, (std::vector<bool>{false, true}));
  EXPECT_EQ(watch.prefers_dark(), true);

  // A repeated value is no change; the desktop's GSettings key does not count beside a portal.
  portal.change_colour_scheme(1);
  set_desktop_scheme("prefer-light");
  settle();
  EXPECT_EQ(reports.size(), 2u);
}

TEST(ColourSchemeWatch, WithoutAPortalFollowsTheDesktopSettings) {
  set_desktop_scheme("prefer-dark");
  std::vector<bool> reports;
  platform::ColourSchemeWatch watch([&](bool dark) { reports.push_back(dark); });
  EXPECT_EQ(watch.prefers_dark(), true);
  set_desktop_scheme("prefer-light");
  run_until_reports(reports, 1);
  set_desktop_scheme("default");  // no preference: light, as before
  set_desktop_scheme("prefer-dark");
  run_until_reports(reports, 2);
  EXPECT_EQ(reports, (std::vector<bool>{false, true}));
}

TEST(ColourSchemeWatch, EndsWithItsLife) {
  set_desktop_scheme("default");
  std::vector<bool> reports;
  {
    platform::ColourSchemeWatch watch([&](bool dark) { reports.push_back(dark); });
  }
  set_desktop_scheme("prefer-dark");
  settle();
  EXPECT_TRUE(reports.empty());
}

}  // namespace
}  // namespace qorv
