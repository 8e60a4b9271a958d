// The installable build installed with `cmake --install --strip` into a temporary prefix, checked
// as a desktop sees it: the program's layout, the desktop entries and the AppStream file by the
// freedesktop validators, the project-file type by the MIME database, and where the installed
// program keeps its data. A test build, which trusts the test CA, refuses to install.
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <optional>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "app/updates/update_fetch.h"
#include "support/installed_build.h"
#include "support/temp_dir.h"
#include "support/test_child.h"

namespace qorv {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::ToolResult;
using test::run_tool;

// The desktop entries, the metainfo file and the program's icons are named after this id, and the
// window class must equal it too.
constexpr const char* app_id = "org.quorvane.Quorvane";
constexpr const char* project_type = "application/x-quorvane-project";

std::string describe(const ToolResult& result) {
  return "exit code " + std::to_string(result.exit_code) + "\nstdout: " + result.out + "\nstderr: " + result.err;
}

constexpr const char* no_installable_build = "the installable build is made only in builds without sanitizers";

// One install for the whole suite: the tests only read it.
class Installed : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (test::installable_build().empty()) GTEST_SKIP() << no_installable_build;
    root_ = new TempDir;
    const ToolResult installed = test::install_build(prefix());
    ASSERT_EQ(installed.exit_code, 0) << describe(installed);
  }
  void SetUp() override {
    if (root_ == nullptr) GTEST_SKIP() << no_installable_build;
  }
  static void TearDownTestSuite() {
    delete root_;
    root_ = nullptr;
  }
  static fs::path prefix() { return *root_ / "prefix"; }
  static fs::path share() { return prefix() / "share"; }

  // A desktop session of its own in which the prefix is installed: private home and settings.
  std::vector<std::pair<std::string, std::string>> session_env() const {
    // Starts from the session in which the prefix is installed and adds the private folders. The
    // fixed locale keeps the tools' output in one language, so the tests can compare its text.
    auto env = test::desktop_session_env(prefix());
    env.insert(env.end(), {{"HOME", (dir_ / "home").string()},
                           {"XDG_DATA_HOME", (dir_ / "xdg-data").string()},
                           {"XDG_CONFIG_HOME", (dir_ / "xdg-config").string()},
                           {"XDG_CACHE_HOME", (dir_ / "xdg-cache").string()},
                           {"XDG_CURRENT_DESKTOP", ""},
                           {"LC_ALL", "C.UTF-8"},
                           {"QORV_HOME", ""}});
    return env;
  }

  // The test framework makes a new fixture object for each test. The install is therefore held by
  // a static pointer and shared, while dir_ is fresh, so what one test leaves in its home folder
  // is not seen by the next.
  static TempDir* root_;
  TempDir dir_;
};

TempDir* Installed::root_ = nullptr;

// The entry's keys, read by GLib's desktop-entry parser.
struct DesktopEntry {
  GKeyFile* file = g_key_file_new();
  // A file that cannot be read or parsed leaves loaded at false, and the tests check it before
  // they compare keys.
  explicit DesktopEntry(const fs::path& path) { loaded = g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr); }
  ~DesktopEntry() { g_key_file_free(file); }
  // A missing key gives std::nullopt. GLib hands over an allocated string with the key file's own
  // escapes already resolved, so it is copied and freed here; the quoting inside an Exec value is
  // still in place.
  std::optional<std::string> get(const char* key) const {
    gchar* value = g_key_file_get_string(file, "Desktop Entry", key, nullptr);
    if (!value) return std::nullopt;
    std::string text = value;
    g_free(value);
    return text;
  }
  bool loaded = false;
};

TEST_F(Installed, ProgramLiesInItsOwnFolderWithTheMarkerAndALinkOnPath) {
  const fs::path program = prefix() / "lib" / "quorvane" / "quorvane";
  struct stat info {};
  ASSERT_EQ(::stat(program.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_NE(info.st_mode & S_IXUSR, 0u);
  EXPECT_TRUE(fs::is_regular_file(prefix() / "lib" / "quorvane" / "installed"));

  const fs::path link = prefix() / "bin" / "quorvane";
  ASSERT_TRUE(fs::is_symlink(link));
  // Relative, so that the prefix can be moved or staged as a whole.
  EXPECT_EQ(fs::read_symlink(link), fs::path("../lib/quorvane/quorvane"));
  // Both sides are resolved fully: from bin, "../lib/quorvane/quorvane" leads to the program in
  // lib.
  EXPECT_EQ(fs::canonical(link), fs::canonical(program));
  EXPECT_FALSE(fs::exists(prefix() / "bin" / "installed"));
}

TEST_F(Installed, DesktopEntriesPassTheValidatorAndSplitMenuAndFileAssociation) {
  const fs::path menu = share() / "applications" / (std::string(app_id) + ".desktop");
  const fs::path files = share() / "applications" / (std::string(app_id) + ".OpenProject.desktop");
  for (const fs::path& entry : {menu, files}) {
    const ToolResult validated = run_tool("desktop-file-validate", {entry.string()});
    EXPECT_EQ(validated.exit_code, 0) << entry << "\n" << describe(validated);
    // The validator can print warnings and hints and still exit with 0, so its output has to be
    // empty as well.
    EXPECT_EQ(validated.out + validated.err, "") << entry;
  }

  const DesktopEntry menu_entry(menu);
  ASSERT_TRUE(menu_entry.loaded);
  // A menu launch starts the program, by its path in the prefix, with no arguments at all.
  const std::string program = (prefix() / "bin" / "quorvane").string();
  EXPECT_EQ(menu_entry.get("Exec"), program);
  // Without a MimeType the menu entry is no candidate for opening project files; that is left to
  // the second entry, which is hidden from menus.
  EXPECT_EQ(menu_entry.get("MimeType"), std::nullopt);
  EXPECT_EQ(menu_entry.get("NoDisplay"), std::nullopt);
  // Desktops use this key to match a running window with its entry, and so with its icon.
  EXPECT_EQ(menu_entry.get("StartupWMClass"), app_id);
  EXPECT_EQ(menu_entry.get("Icon"), app_id);

  const DesktopEntry file_entry(files);
  ASSERT_TRUE(file_entry.loaded);
  // %f stands for a single file, which the launcher fills in with the path of the opened project.
  EXPECT_EQ(file_entry.get("Exec"), program + " --import-qorv %f");
  EXPECT_EQ(file_entry.get("NoDisplay"), "true");
  // Lists in desktop entries end with a semicolon, even with one element.
  EXPECT_EQ(file_entry.get("MimeType"), std::string(project_type) + ";");

  // In an icon theme the program's icon lies under "apps" and the file type's under "mimetypes".
  // The latter is named after the type with its slash turned into a hyphen: application/x-...
  // becomes application-x-...
  for (int size : {16, 32, 48, 64, 128, 256, 512}) {
    const fs::path sized = share() / "icons" / "hicolor" / (std::to_string(size) + "x" + std::to_string(size));
    EXPECT_TRUE(fs::is_regular_file(sized / "apps" / (std::string(app_id) + ".png"))) << size;
    EXPECT_TRUE(fs::is_regular_file(sized / "mimetypes" / "application-x-quorvane-project.png")) << size;
  }
}

TEST_F(Installed, AppStreamMetainfoPassesTheValidator) {
  const fs::path metainfo = share() / "metainfo" / (std::string(app_id) + ".metainfo.xml");
  ASSERT_TRUE(fs::is_regular_file(metainfo));
  // --no-net keeps the validator from looking up the file's links, so the result does not depend
  // on a connection.
  const ToolResult validated = run_tool("appstreamcli", {"validate", "--no-net", metainfo.string()});
  EXPECT_EQ(validated.exit_code, 0) << describe(validated);
  const std::string text = test::read_file(metainfo);
  // These two texts tie the metadata to the file name of the menu entry and to the project type.
  EXPECT_NE(text.find("<launchable type=\"desktop-id\">org.quorvane.Quorvane.desktop</launchable>"), std::string::npos);
  EXPECT_NE(text.find(std::string("<mediatype>") + project_type + "</mediatype>"), std::string::npos);
}

TEST_F(Installed, ProjectFilesResolveToTheHiddenEntryWithTheTypesIcon) {
  // The live install refreshed the caches that the desktop reads.
  EXPECT_TRUE(fs::is_regular_file(share() / "mime" / "mime.cache"));
  EXPECT_TRUE(fs::is_regular_file(share() / "applications" / "mimeinfo.cache"));
  EXPECT_TRUE(fs::is_regular_file(share() / "icons" / "hicolor" / "icon-theme.cache"));

  const auto env = session_env();
  // The upper-case name makes sure that the type's file pattern matches regardless of case.
  for (const std::string name : {"Bracket.qorv", "HINGE.QORV"}) {
    const fs::path project = dir_ / name;
    // The content is ordinary text, so the project type can only come from the file name.
    test::write_file(project, "a Quorvane project\n");
    const ToolResult info =
        run_tool("gio", {"info", "-a", "standard::content-type,standard::icon", project.string()}, env);
    ASSERT_EQ(info.exit_code, 0) << describe(info);
    EXPECT_NE(info.out.find(std::string("standard::content-type: ") + project_type), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("application-x-quorvane-project"), std::string::npos) << info.out;
  }

  const ToolResult gio_default = run_tool("gio", {"mime", project_type}, env);
  ASSERT_EQ(gio_default.exit_code, 0) << describe(gio_default);
  // The first line of the output names the default application and the following ones list the
  // other candidates. Only its end is compared, because the words before the entry's name are the
  // tool's own.
  const std::string first_line = gio_default.out.substr(0, gio_default.out.find('\n'));
  EXPECT_TRUE(first_line.ends_with(": org.quorvane.Quorvane.OpenProject.desktop")) << gio_default.out;

  const ToolResult xdg_default = run_tool("xdg-mime", {"query", "default", project_type}, env);
  ASSERT_EQ(xdg_default.exit_code, 0) << describe(xdg_default);
  // This tool prints nothing but the entry's name and a line break, so the whole output can be
  // compared.
  EXPECT_EQ(xdg_default.out, "org.quorvane.Quorvane.OpenProject.desktop\n");
}

TEST_F(Installed, InstalledProgramKeepsItsDataInTheLocalDataFolder) {
  // As in a prefix the user may not write to (run as root, the bits do not stop writes).
  for (const char* folder : {"lib/quorvane", "bin"}) {
    // Taking the write bits from a folder stops new files from being made in it, while the program
    // inside can still be read and started.
    fs::permissions(prefix() / folder, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  }
  auto env = session_env();
  // Started through the link in bin, as from a user's PATH, and not by the program's real path.
  test::TestChild program(prefix() / "bin" / "quorvane", {"--version"}, env);
  ASSERT_TRUE(program.started());
  // With its input closed, the program would meet the end of input instead of waiting for more.
  program.close_stdin();
  // Reading the output, reading the errors and waiting for the end have limits of their own, so a
  // program that hangs fails the test instead of blocking the suite.
  const std::string out = program.read_rest(std::chrono::seconds(60));
  const std::string err = program.read_stderr(std::chrono::seconds(5));
  const auto status = program.wait(std::chrono::seconds(10));
  // An exit code exists only for a process that ended by itself; one killed by a signal must fail
  // here first.
  ASSERT_TRUE(status && WIFEXITED(*status)) << err;
  EXPECT_EQ(WEXITSTATUS(*status), 0) << out << err;
  EXPECT_EQ(err.find("could not create its data folder"), std::string::npos) << err;
  // The session sets XDG_DATA_HOME to this folder in dir_, so the data folder must appear below
  // it, and --version is enough to create it.
  EXPECT_TRUE(fs::is_directory(dir_ / "xdg-data" / "Quorvane" / "data"));
  // Nothing beside the program, the link or in the home folder.
  EXPECT_FALSE(fs::exists(prefix() / "lib" / "quorvane" / "data"));
  EXPECT_FALSE(fs::exists(prefix() / "bin" / "data"));
  EXPECT_FALSE(fs::exists(dir_ / "home" / ".quorvane"));
}

// The command line of a desktop entry as a launcher splits it.
std::vector<std::string> command_of(const fs::path& entry_file) {
  const DesktopEntry entry(entry_file);
  const auto exec = entry.get("Exec");
  if (!exec) return {};
  gchar** argv = nullptr;
  // GLib sets argv only on success, so there is nothing to free on this early return.
  if (!g_shell_parse_argv(exec->c_str(), nullptr, &argv, nullptr)) return {};
  std::vector<std::string> args;
  for (gchar** arg = argv; *arg; ++arg) {
    // "%%" is the field code of a plain "%"; other field codes stay.
    std::string text = *arg;
    // One "%" of the pair is erased and the search goes on behind the one that stays. "100%%"
    // becomes "100%", and "%%%%" becomes "%%" rather than a single "%".
    for (auto at = text.find("%%"); at != std::string::npos; at = text.find("%%", at + 1)) text.erase(at, 1);
    args.push_back(std::move(text));
  }
  g_strfreev(argv);
  return args;
}

TEST(OddPrefix, EntriesQuoteTheProgramsPath) {
  if (test::installable_build().empty()) GTEST_SKIP() << no_installable_build;
  TempDir dir;
  const fs::path prefix = dir / "my apps $HOME \"quoted\" `x` 100%";
  const ToolResult installed = test::install_build(prefix);
  ASSERT_EQ(installed.exit_code, 0) << describe(installed);
  const fs::path applications = prefix / "share" / "applications";
  for (const char* name : {"org.quorvane.Quorvane.desktop", "org.quorvane.Quorvane.OpenProject.desktop"}) {
    const ToolResult validated = run_tool("desktop-file-validate", {(applications / name).string()});
    EXPECT_EQ(validated.exit_code, 0) << name << "\n" << describe(validated);
  }
  const std::string program = (prefix / "bin" / "quorvane").string();
  EXPECT_EQ(command_of(applications / "org.quorvane.Quorvane.desktop"), std::vector<std::string>{program});
  EXPECT_EQ(command_of(applications / "org.quorvane.Quorvane.OpenProject.desktop"),
            (std::vector<std::string>{program, "--import-qorv", "%f"}));
}

TEST(StagedInstall, LeavesTheCachesToThePackage) {
  if (test::installable_build().empty()) GTEST_SKIP() << no_installable_build;
  TempDir dir;
  const ToolResult installed = test::install_build("/usr", dir / "stage");
  ASSERT_EQ(installed.exit_code, 0) << describe(installed);
  const fs::path share = dir / "stage" / "usr" / "share";
  EXPECT_TRUE(fs::is_regular_file(share / "mime" / "packages" / "quorvane-project.xml"));
  EXPECT_TRUE(fs::is_regular_file(dir / "stage" / "usr" / "lib" / "quorvane" / "installed"));
  // The entries name the program where the package puts it, not where it was staged.
  EXPECT_EQ(command_of(share / "applications" / "org.quorvane.Quorvane.desktop"),
            std::vector<std::string>{"/usr/bin/quorvane"});
  EXPECT_FALSE(fs::exists(share / "mime" / "mime.cache"));
  EXPECT_FALSE(fs::exists(share / "applications" / "mimeinfo.cache"));
  EXPECT_FALSE(fs::exists(share / "icons" / "hicolor" / "icon-theme.cache"));
}

// The test build trusts the test CA: `cmake --install` refuses it, into a live prefix and into a
// staged one, before anything is copied.
TEST(TestBuild, RefusesToInstallAndCopiesNothing) {
  if (!update_client_accepts_test_ca()) GTEST_SKIP() << "this build does not trust the test CA";
  TempDir dir;
  for (const fs::path& destdir : {fs::path(), dir / "stage"}) {
    const ToolResult refused = test::install_build(dir / "prefix", destdir, QORV_BINARY_DIR);
    EXPECT_GT(refused.exit_code, 0) << destdir << "\n" << describe(refused);
    // CMake wraps the message's lines and may double a space at a sentence's end.
    std::string said;
    for (const char c : refused.err) {
      const bool blank = c == ' ' || c == '\n';
      if (!blank || (!said.empty() && said.back() != ' ')) said += blank ? ' ' : c;
    }
    EXPECT_NE(said.find("This build trusts the test certificate authority (QORV_TEST_CA_TRUST=ON) and is for "
                        "tests only: it cannot be installed."),
              std::string::npos)
        << describe(refused);
    EXPECT_FALSE(fs::exists(dir / "prefix")) << destdir;
    EXPECT_FALSE(fs::exists(dir / "stage")) << destdir;
  }
}

}  // namespace
}  // namespace qorv
