/*
 * Runs choose_data_folder on a made-up machine in a temporary folder and compares the source,
 * path, notice, migration source, folder modes or exact error text. The table tests build a fresh
 * Machine for each row, let the row's setup change its inputs or files, and then make the choice,
 * so no row sees another's folders. Together the cases fix the order of the sources: --data,
 * QORV_HOME, the installed marker beside the executable, the portable folder beside it, and last
 * the home folder.
 */
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "data/data_folder.h"
#include "data/migration_source.h"
#include "support/file_modes.h"
#include "support/temp_dir.h"

namespace qorv {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

// The advice that closes the messages about folders that cannot be written. The tests compare
// whole messages, so its wording and its leading blank line count.
const std::string remedy =
    "\n\nMake the folder writable, or start Quorvane with --data <folder> to keep the data in another folder.";

// A machine in a temporary folder: a home folder, a local application data folder, the
// program's folder and a current folder.
struct Machine {
  TempDir root;
  DataFolderInputs inputs;
  // Makes only home, cwd and app. The xdg folder is named but left missing, so the installed cases
  // also show that it gets created; the executable is only a path, with no file behind it.
  Machine() {
    fs::create_directories(root / "home");
    fs::create_directories(root / "cwd");
    fs::create_directories(root / "app");
    inputs.executable = root / "app/quorvane";
    inputs.local_app_data = root / "xdg";
    inputs.home = root / "home";
    inputs.current_folder = root / "cwd";
  }
  fs::path operator/(const fs::path& child) const { return root / child; }
};

// The chmod calls further down refuse nothing to root, so the test that relies on them has to
// know. The effective user counts, not the real one.
bool running_as_root() { return geteuid() == 0; }

struct Expected {
  DataSource source;
  std::string path;                    // below the machine's root
  std::optional<std::string> migrate;  // below the machine's root
};

// One row: setup changes the fresh machine before the choice, and an empty flag stands for a start
// without --data.
struct ChoiceCase {
  std::string name;
  std::function<void(Machine&)> setup;
  std::optional<fs::path> flag;
  Expected expected;
};

TEST(ChooseDataFolder, TakesTheFirstSourceThatApplies) {
  // Rows that offer two sources at once fix which one wins. Relative values join the current
  // folder, not the program's: "mine" gives cwd/mine and "env" gives cwd/env.
  const std::vector<ChoiceCase> cases = {
      {"relative --data joins the current folder", [](Machine&) {}, fs::path("mine"), {DataSource::flag, "cwd/mine", {}}},
      {"--data wins over QORV_HOME",
       [](Machine& m) { m.inputs.qorv_home = (m / "env").string(); },
       fs::path("mine"),
       {DataSource::flag, "cwd/mine", {}}},
      {"QORV_HOME, relative",
       [](Machine& m) { m.inputs.qorv_home = "env"; },
       std::nullopt,
       {DataSource::env, "cwd/env", {}}},
      {"QORV_HOME wins over the installed marker",
       [](Machine& m) {
         // An absolute value, so the current folder plays no part and the result is env below the
         // root, not cwd/env.
         m.inputs.qorv_home = (m / "env").string();
         write_file(m / "app/installed", "");
       },
       std::nullopt,
       {DataSource::env, "env", {}}},
      {"installed marker", [](Machine& m) { write_file(m / "app/installed", ""); }, std::nullopt,
       {DataSource::installed, "xdg/Quorvane/data", {}}},
      {"installed, with an earlier home data folder",
       [](Machine& m) {
         // The marker still decides the place, xdg/Quorvane/data; the earlier home folder is only
         // named in migrate_from.
         write_file(m / "app/installed", "");
         fs::create_directories(m / "home/.quorvane");
       },
       std::nullopt,
       {DataSource::installed, "xdg/Quorvane/data", "home/.quorvane"}},
      {"portable folder created", [](Machine&) {}, std::nullopt, {DataSource::portable, "app/data", {}}},
      {"existing portable folder with an earlier home data folder",
       [](Machine& m) {
         // The portable folder exists but is empty, and that does not keep the home folder from
         // being named as the source to migrate.
         fs::create_directories(m / "app/data");
         fs::create_directories(m / "home/.quorvane");
       },
       std::nullopt,
       {DataSource::portable, "app/data", "home/.quorvane"}},
      {"interrupted copy names the home data folder even when it is gone",
       [](Machine& m) { write_file(m / "app/data/.copying", ""); },
       std::nullopt,
       {DataSource::portable, "app/data", "home/.quorvane"}},
      {"no executable path: home",
       [](Machine& m) { m.inputs.executable.reset(); },
       std::nullopt,
       {DataSource::home, "home/.quorvane", {}}},
      {"an executable without a parent folder: home",
       [](Machine& m) { m.inputs.executable = "quorvane"; },
       std::nullopt,
       {DataSource::home, "home/.quorvane", {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine machine;
    // Setup has to run first, because the choice depends on the files on disk as well as on the
    // inputs.
    c.setup(machine);
    auto chosen = choose_data_folder(c.flag, machine.inputs);
    ASSERT_TRUE(chosen.has_value()) << chosen.error();
    EXPECT_EQ(chosen->source, c.expected.source);
    EXPECT_EQ(chosen->path, machine / c.expected.path);
    // Rows whose setup makes no such folder show that the call itself creates it.
    EXPECT_TRUE(fs::is_directory(chosen->path));
    // A notice goes with falling back to home after the portable folder could not be made. The
    // rows that end at home here have no usable program folder to begin with, so they carry none.
    EXPECT_EQ(chosen->notice, std::nullopt);
    if (c.expected.migrate) {
      // For the interrupted copy this is home/.quorvane although setup never made that folder: the
      // path comes from the inputs, not from finding the folder.
      EXPECT_EQ(chosen->migrate_from, machine / *c.expected.migrate);
    } else {
      EXPECT_EQ(chosen->migrate_from, std::nullopt);
    }
    // The probe leaves nothing behind.
    for (const auto& entry : fs::directory_iterator(chosen->path)) {
      // With a start position of 0, rfind can match only at the very beginning, so it returns 0
      // exactly when the name starts with the prefix.
      EXPECT_NE(entry.path().filename().string().rfind(".quorvane-write-check-", 0), 0u) << entry.path();
    }
  }
}

// The data folder holds the user's projects, settings and logs: every level the choice creates is
// the user's alone, whatever the umask; a folder that exists already keeps its mode.
TEST(ChooseDataFolder, CreatedFoldersAreTheUsersAloneAndExistingOnesAreLeft) {
  struct ModeCase {
    std::string name;
    std::function<void(Machine&)> setup;
    std::optional<fs::path> flag;
    std::vector<std::pair<std::string, int>> modes;  // below the machine's root
  };
  auto open_folder = [](const fs::path& folder) {
    fs::create_directories(folder);
    // Sets the mode outright, since the mode given by create_directories depends on the umask.
    fs::permissions(folder, fs::perms(0755));
  };
  // Rows with several levels check each one: new/mine lacks both, so both must be 0700, while for
  // open/mine the existing parent stays 0755 and only the inner folder gets 0700.
  const std::vector<ModeCase> cases = {
      {"--data with missing parents", [](Machine&) {}, fs::path("new/mine"), {{"cwd/new", 0700}, {"cwd/new/mine", 0700}}},
      {"QORV_HOME", [](Machine& m) { m.inputs.qorv_home = "env"; }, std::nullopt, {{"cwd/env", 0700}}},
      {"installed, with the local application data folder missing",
       [](Machine& m) { write_file(m / "app/installed", ""); },
       std::nullopt,
       {{"xdg", 0700}, {"xdg/Quorvane", 0700}, {"xdg/Quorvane/data", 0700}}},
      {"portable", [](Machine&) {}, std::nullopt, {{"app/data", 0700}}},
      {"home", [](Machine& m) { m.inputs.executable.reset(); }, std::nullopt, {{"home/.quorvane", 0700}}},
      {"an existing open --data folder", [&](Machine& m) { open_folder(m / "cwd/mine"); }, fs::path("mine"),
       {{"cwd/mine", 0755}}},
      {"an existing open parent of --data", [&](Machine& m) { open_folder(m / "cwd/open"); }, fs::path("open/mine"),
       {{"cwd/open", 0755}, {"cwd/open/mine", 0700}}},
      {"an existing open portable folder", [&](Machine& m) { open_folder(m / "app/data"); }, std::nullopt,
       {{"app/data", 0755}}},
      {"an existing open home data folder",
       [&](Machine& m) {
         m.inputs.executable.reset();
         open_folder(m / "home/.quorvane");
       },
       std::nullopt,
       {{"home/.quorvane", 0755}}},
  };
  // Under this umask a folder made with the default mode 0777 would come out as 0755, so a result
  // of 0700 shows that the choice narrows the mode itself. It must stay in force for the whole
  // loop.
  test::ScopedUmask mask(022);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine machine;
    c.setup(machine);
    auto chosen = choose_data_folder(c.flag, machine.inputs);
    ASSERT_TRUE(chosen.has_value()) << chosen.error();
    for (const auto& [folder, bits] : c.modes) EXPECT_EQ(test::permission_bits(machine / folder), bits) << folder;
  }
}

TEST(ChooseDataFolder, FailuresNameTheCauseAndTryNoLaterSource) {
  {
    Machine m;
    write_file(m / "app/installed", "");
    // The marker has already settled the source as installed, so the missing folder ends the
    // choice instead of passing it on to the portable or home folder.
    m.inputs.local_app_data.reset();
    auto chosen = choose_data_folder(std::nullopt, m.inputs);
    ASSERT_FALSE(chosen.has_value());
    EXPECT_EQ(chosen.error(), "Cannot locate local application data for the installed app.");
    EXPECT_FALSE(fs::exists(m / "app/data"));
    EXPECT_FALSE(fs::exists(m / "home/.quorvane"));
  }
  {
    Machine m;
    // A plain file stands where the portable folder belongs. This is an error, not a reason to
    // fall back to home, so no home data folder may appear either.
    write_file(m / "app/data", "a file");
    auto chosen = choose_data_folder(std::nullopt, m.inputs);
    ASSERT_FALSE(chosen.has_value());
    EXPECT_EQ(chosen.error(), "Quorvane keeps its data in a folder named data next to the app, but " +
                                  (m / "app/data").string() +
                                  " is not a folder.\n\nMove it away, or start Quorvane with --data <folder> to keep "
                                  "the data in another folder.");
    EXPECT_FALSE(fs::exists(m / "home/.quorvane"));
  }
  {
    Machine m;
    m.inputs.executable.reset();
    // Without an executable there is no marker or portable folder to look for, and without a home
    // folder the last source is gone too.
    m.inputs.home.reset();
    auto chosen = choose_data_folder(std::nullopt, m.inputs);
    ASSERT_FALSE(chosen.has_value());
    EXPECT_EQ(chosen.error(),
              "Quorvane found no folder for its data: the home folder is unknown. Start it with --data <folder>.");
  }
  {
    Machine m;
    // The .copying marker makes the home folder's path necessary, so its absence is an error even
    // though the portable folder itself exists.
    m.inputs.home.reset();
    write_file(m / "app/data/.copying", "");
    auto chosen = choose_data_folder(std::nullopt, m.inputs);
    ASSERT_FALSE(chosen.has_value());
    EXPECT_EQ(chosen.error(), "Cannot verify the interrupted copy in " + (m / "app/data/.copying").string() +
                                  " without the original home folder path.");
  }
  {
    // A --data value naming a file cannot be created as a folder.
    Machine m;
    // The value is relative, and the message must name the joined path cwd/taken rather than the
    // bare "taken".
    write_file(m / "cwd/taken", "");
    auto chosen = choose_data_folder(fs::path("taken"), m.inputs);
    ASSERT_FALSE(chosen.has_value());
    EXPECT_EQ(chosen.error(), "Quorvane cannot write to the folder given with --data, " + (m / "cwd/taken").string() +
                                  ": Not a directory (os error 20)" + remedy);
  }
}

TEST(ChooseDataFolder, UnwritableFolders) {
  if (running_as_root()) GTEST_SKIP() << "root ignores folder permissions; run as an unprivileged user";
  const std::string denied = "Permission denied (os error 13)";
  {
    // The program's folder does not let the portable folder be made: home, with a notice.
    Machine m;
    ::chmod((m / "app").c_str(), 0555);
    // Mode 0555 still lets the folder be searched, so the missing marker is noticed and the choice
    // gets as far as creating app/data, which is what fails.
    auto chosen = choose_data_folder(std::nullopt, m.inputs);
    ASSERT_TRUE(chosen.has_value()) << chosen.error();
    EXPECT_EQ(chosen->source, DataSource::home);
    EXPECT_EQ(chosen->path, m / "home/.quorvane");
    EXPECT_EQ(chosen->notice, "Quorvane could not create its data folder " + (m / "app/data").string() + " (" +
                                  denied + "), so it keeps its data in " + (m / "home/.quorvane").string() + ".");
    // The home data folder is itself the chosen one here, so there is nothing to migrate from.
    EXPECT_EQ(chosen->migrate_from, std::nullopt);
  }
  {
    // An existing portable folder that cannot be written ends the choice.
    Machine m;
    // Unlike a portable folder that cannot be made, one that exists is not swapped for the home
    // folder: the error is returned and home stays untouched.
    fs::create_directories(m / "app/data");
    ::chmod((m / "app/data").c_str(), 0555);
    auto chosen = choose_data_folder(std::nullopt, m.inputs);
    ASSERT_FALSE(chosen.has_value());
    EXPECT_EQ(chosen.error(),
              "Quorvane keeps its data in " + (m / "app/data").string() + ", but cannot write there: " + denied + remedy);
    EXPECT_FALSE(fs::exists(m / "home/.quorvane"));
  }
  {
    Machine m;
    fs::create_directories(m / "locked");
    ::chmod((m / "locked").c_str(), 0555);
    // The parent is what refuses, but the message names the folder that was asked for,
    // locked/inner.
    auto chosen = choose_data_folder(m / "locked/inner", m.inputs);
    ASSERT_FALSE(chosen.has_value());
    EXPECT_EQ(chosen.error(), "Quorvane cannot write to the folder given with --data, " +
                                  (m / "locked/inner").string() + ": " + denied + remedy);
  }
  {
    // Folders that cannot be searched: the marker beside the executable, and an interrupted
    // copy's marker, cannot be checked.
    Machine m;
    ::chmod((m / "app").c_str(), 0);
    // Mode 0 takes away the right to search the folder, so nobody can tell whether the marker
    // exists. The choice fails rather than treating it as absent.
    auto chosen = choose_data_folder(std::nullopt, m.inputs);
    ::chmod((m / "app").c_str(), 0755);
    // The mode was put back before this first assertion, because a failed ASSERT returns at once
    // and would leave behind a folder that cannot be listed.
    ASSERT_FALSE(chosen.has_value());
    EXPECT_EQ(chosen.error(), "Cannot check " + (m / "app/installed").string() + ": " + denied);

    fs::create_directories(m / "locked");
    ::chmod((m / "locked").c_str(), 0);
    // Called directly, since the marker of an interrupted copy is looked for here; an unreadable
    // answer is again an error, not "no copy".
    auto source = find_migration_source(m / "locked", m / "home/.quorvane");
    ::chmod((m / "locked").c_str(), 0755);
    ASSERT_FALSE(source.has_value());
    EXPECT_EQ(source.error(), "Cannot check " + (m / "locked/.copying").string() + ": " + denied);
  }
  {
    // The home data folder exists but cannot be written; the notice of the portable folder goes.
    Machine m;
    // With no executable path the choice goes to the home folder, the last source, so a failure to
    // write there has nothing to fall back on.
    m.inputs.executable.reset();
    fs::create_directories(m / "home/.quorvane");
    ::chmod((m / "home/.quorvane").c_str(), 0555);
    auto chosen = choose_data_folder(std::nullopt, m.inputs);
    ASSERT_FALSE(chosen.has_value());
    EXPECT_EQ(chosen.error(), "Quorvane cannot write to the data folder in the home folder, " +
                                  (m / "home/.quorvane").string() + ": " + denied + remedy);
  }
}

}  // namespace
}  // namespace qorv
