/*
 * Checks the way from the stored theme to what the window and its page get: theme_folder picks the
 * folder, read_theme_setting reads settings.json there, window_background combines the theme with
 * the system's preference, and desktop_globals_script writes the theme into a script for the page.
 * The cases use real files in temporary folders of their own. A settings file that cannot be used
 * gives WindowTheme::system, the same value as an explicit "system". The system's preference is
 * read in child processes, because it depends on the environment GLib finds at its first use.
 */
#include "app/window/window_theme.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "app/window/page_scripts.h"
#include "platform/colour_scheme.h"
#include "support/temp_dir.h"
#include "support/unending_files.h"

namespace qorv {
namespace {

using test::TempDir;
using test::write_file;

TEST(ThemeSetting, OnlyTheExactFormatAndThemeCount) {
  struct Case {
    const char* name;
    const char* content;  // null: no settings.json
    WindowTheme expected;
  };
  // Only the first two rows expect something other than system, so each later row with "dark" in
  // it shows that one deviation discards the theme. 1.0 equals 1 as a number; a comparison by
  // value alone would let that row through.
  const Case cases[] = {
      {"dark", R"({"format":"quorvane-settings","formatVersion":1,"settings":{"theme":"dark"}})", WindowTheme::dark},
      {"light", R"({"format":"quorvane-settings","formatVersion":1,"settings":{"theme":"light"}})", WindowTheme::light},
      {"system", R"({"format":"quorvane-settings","formatVersion":1,"settings":{"theme":"system"}})",
       WindowTheme::system},
      {"version written as 1.0", R"({"format":"quorvane-settings","formatVersion":1.0,"settings":{"theme":"dark"}})",
       WindowTheme::system},
      {"version 2", R"({"format":"quorvane-settings","formatVersion":2,"settings":{"theme":"dark"}})",
       WindowTheme::system},
      {"version as text", R"({"format":"quorvane-settings","formatVersion":"1","settings":{"theme":"dark"}})",
       WindowTheme::system},
      {"format in other letters", R"({"format":"Quorvane-Settings","formatVersion":1,"settings":{"theme":"dark"}})",
       WindowTheme::system},
      {"theme in other letters", R"({"format":"quorvane-settings","formatVersion":1,"settings":{"theme":"Dark"}})",
       WindowTheme::system},
      {"no theme", R"({"format":"quorvane-settings","formatVersion":1,"settings":{}})", WindowTheme::system},
      {"theme outside settings", R"({"format":"quorvane-settings","formatVersion":1,"theme":"dark"})",
       WindowTheme::system},
      {"settings not an object", R"({"format":"quorvane-settings","formatVersion":1,"settings":"dark"})",
       WindowTheme::system},
      {"not JSON", "{\"format\":", WindowTheme::system},
      {"a JSON array", "[1,2]", WindowTheme::system},
      {"empty file", "", WindowTheme::system},
      {"no file", nullptr, WindowTheme::system},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case: in a shared one, "no file" would still find the file of the
    // case before it.
    TempDir dir;
    if (c.content) write_file(dir / "settings.json", c.content);
    EXPECT_EQ(read_theme_setting(dir.path()), c.expected);
  }
}

TEST(ThemeSetting, UnreadableSettingsCountAsSystem) {
  TempDir dir;
  std::filesystem::create_directory(dir / "settings.json");  // a folder cannot be read as a file
  EXPECT_EQ(read_theme_setting(dir.path()), WindowTheme::system);
}

TEST(ThemeSetting, AFifoADeviceOrAnOversizedFileCountsAsSystemAtOnce) {
  const std::string dark = R"({"format":"quorvane-settings","formatVersion":1,"settings":{"theme":"dark"}})";
  TempDir fifo_dir, device_dir, large_dir, largest_dir;
  // Opening a FIFO for reading normally blocks until a writer comes, so a plain open would hang
  // here.
  test::UnwrittenFifo fifo(fifo_dir / "settings.json");
  std::filesystem::create_symlink("/dev/zero", device_dir / "settings.json");
  // JSON allows trailing spaces, so the text stays valid and the size alone decides: this file has
  // 4194305 bytes, one more than 4 MiB, and the next exactly 4194304.
  write_file(large_dir / "settings.json", dark + std::string(4 * 1024 * 1024 + 1 - dark.size(), ' '));
  write_file(largest_dir / "settings.json", dark + std::string(4 * 1024 * 1024 - dark.size(), ' '));
  const test::AddressSpaceCeiling ceiling(256 * 1024 * 1024);
  for (const TempDir* dir : {&fifo_dir, &device_dir, &large_dir})
    EXPECT_EQ(read_theme_setting(dir->path()), WindowTheme::system) << dir->path();
  // Asked after the reads, since before them no reader could have been stuck.
  EXPECT_FALSE(fifo.reader_was_stuck());
  // The counterpart to the oversized file: exactly 4 MiB is still read, so the limit is inclusive
  // and the padding is not what made the other one fail.
  EXPECT_EQ(read_theme_setting(largest_dir.path()), WindowTheme::dark);
}

// The last member of DataFolder is an optional earlier folder. It wins only if it exists on disk
// and the data folder holds none of the names below; a missing one falls back to the data folder.
TEST(ThemeFolder, EarlierFolderUntilDataArrives) {
  TempDir dir;
  const auto data = dir / "data";
  const auto earlier = dir / "home";
  std::filesystem::create_directories(data);
  std::filesystem::create_directories(earlier);

  EXPECT_EQ(theme_folder(DataFolder{data, DataSource::portable, {}, std::nullopt}), data);
  EXPECT_EQ(theme_folder(DataFolder{data, DataSource::portable, {}, earlier}), earlier);
  EXPECT_EQ(theme_folder(DataFolder{data, DataSource::portable, {}, dir / "missing"}), data);

  // One name alone is enough to switch to the data folder. Presence counts, not content or kind:
  // the files are empty, and even "projects" is written as a file. migration.json counts here
  // although data_names() does not list it.
  for (const char* name : {"migration.json", "settings.json", "recent.json", "projects", "catalog", "printers"}) {
    SCOPED_TRACE(name);
    TempDir other;
    std::filesystem::create_directories(other / "data");
    write_file(other / "data" / name, "");
    EXPECT_EQ(theme_folder(DataFolder{other / "data", DataSource::installed, {}, earlier}), other / "data");
  }
}

// The two functions chained. The earlier folder says light because the empty data folder would
// read as system, so a wrong choice of folder shows up in the result.
TEST(ThemeFolder, SettingsOfTheEarlierFolderDecideBeforeTheCopy) {
  TempDir dir;
  write_file(dir / "home" / "settings.json",
             R"({"format":"quorvane-settings","formatVersion":1,"settings":{"theme":"light"}})");
  std::filesystem::create_directories(dir / "data");
  const DataFolder folder{dir / "data", DataSource::portable, {}, dir / "home"};
  EXPECT_EQ(read_theme_setting(theme_folder(folder)), WindowTheme::light);
}

// The second argument is whether the system prefers dark. The fixed themes get the opposite
// preference, so a function that followed the system regardless would fail.
TEST(ThemeColours, ThemeOrSystemPreference) {
  const Rgba light{238, 240, 243, 255};
  const Rgba dark{9, 11, 14, 255};
  EXPECT_EQ(window_background(WindowTheme::light, true), light);
  EXPECT_EQ(window_background(WindowTheme::dark, false), dark);
  EXPECT_EQ(window_background(WindowTheme::system, true), dark);
  EXPECT_EQ(window_background(WindowTheme::system, false), light);
}

TEST(DataNames, TheFiveNamesInOrder) {
  EXPECT_EQ(data_names(), (std::vector<std::string>{"settings.json", "recent.json", "projects", "catalog", "printers"}));
}

// The script is compared as exact text. A missing commit becomes a bare null, not a quoted word;
// system is passed on unresolved; and a quote inside the commit is escaped, as it would otherwise
// end the JavaScript string early.
TEST(DesktopGlobals, PlatformCommitAndTheme) {
  EXPECT_EQ(desktop_globals_script(std::string("0123abcd"), WindowTheme::dark),
            R"(window.__QORV_DESKTOP__ = Object.freeze({ platform: "linux", commit: "0123abcd", theme: "dark" });)");
  EXPECT_EQ(desktop_globals_script(std::nullopt, WindowTheme::system),
            R"(window.__QORV_DESKTOP__ = Object.freeze({ platform: "linux", commit: null, theme: "system" });)");
  EXPECT_EQ(desktop_globals_script(std::string("a\"b"), WindowTheme::light),
            R"(window.__QORV_DESKTOP__ = Object.freeze({ platform: "linux", commit: "a\"b", theme: "light" });)");
}

// The system preference is read through GSettings when no portal answers. Each case runs in a
// child process, since GLib picks its settings backend once per process.
void expect_gsettings_preference(const char* keyfile, int expected_code) {
  TempDir dir;
  // GLib's keyfile backend looks for this path below XDG_CONFIG_HOME, which the child sets to the
  // config folder.
  if (keyfile) write_file(dir / "config" / "glib-2.0" / "settings" / "keyfile", keyfile);
  // The exit code carries the result: 1 for dark, 0 for not dark, 2 for no answer, so an expected
  // 0 also proves that there was an answer. The bus address names a socket that does not exist,
  // which keeps a running portal from answering first. The variables must be set before the call,
  // and setting them in the child leaves the parent's environment alone.
  EXPECT_EXIT(
      {
        setenv("GSETTINGS_BACKEND", "keyfile", 1);
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
        const auto dark = platform::system_prefers_dark();
        std::exit(!dark ? 2 : *dark ? 1 : 0);
      },
      testing::ExitedWithCode(expected_code), "");
}

TEST(SystemColourScheme, GSettingsPreferDarkWithoutPortal) {
  // This style starts the test program anew for each EXPECT_EXIT instead of only forking, so
  // nothing GLib set up in the parent carries over. The child repeats the test up to its own
  // EXPECT_EXIT, including the writing of the keyfile.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  expect_gsettings_preference("[org/gnome/desktop/interface]\ncolor-scheme='prefer-dark'\n", 1);
  expect_gsettings_preference("[org/gnome/desktop/interface]\ncolor-scheme='prefer-light'\n", 0);
  // Without a keyfile the expected code is 0, not 2, because the schema's default value counts as
  // an answer.
  expect_gsettings_preference(nullptr, 0);  // the default 'default' is not dark
}

}  // namespace
}  // namespace qorv
