/*
 * Runs the functions that pick, check and describe a data folder against real folders in a
 * temporary directory. Most cases build a small tree, call one function and compare the path,
 * error text or list of pairs it returns, so later steps in a case depend on what earlier ones
 * left on disk. The resolver cases also set QORV_HOME for one scope and read the copy folder back
 * through a channel whose sender and receiver are made together.
 */
#include <cerrno>

#include <gtest/gtest.h>

#include "data/data_folder.h"
#include "data/folder_checks.h"
#include "data/migration_source.h"
#include "support/temp_dir.h"

namespace qorv {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

TEST(ProbeWrite, LeavesNothingBehindAndReportsTheCreateError) {
  TempDir dir;
  ASSERT_TRUE(probe_write(dir.path()).has_value());
  EXPECT_TRUE(fs::is_empty(dir.path()));

  // The probe does not create the folder it is asked about, so the create error arrives unchanged
  // as ENOENT. check_writable_folder below differs in this: it makes the missing levels first.
  auto missing = probe_write(dir / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, ENOENT);
}

TEST(CheckWritableFolder, CreatesMissingParents) {
  TempDir dir;
  ASSERT_TRUE(check_writable_folder(dir / "a/b/c", "the folder given with --data").has_value());
  EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
  EXPECT_TRUE(check_writable_folder(dir / "a/b/c", "again").has_value());  // existing is fine
}

// The found source, or "<message>" when it failed.
std::string found(const std::expected<std::optional<fs::path>, std::string>& result) {
  // The angle brackets keep a failure apart from a path and from "none", so an unexpected error
  // fails the comparison and shows its message in the test output.
  if (!result) return "<" + result.error() + ">";
  return result->has_value() ? (*result)->string() : std::string("none");
}

// The steps share one tree and their order matters: first neither folder gives a reason to copy,
// then the home folder exists, then only the marker is left.
TEST(FindMigrationSource, ChoosesTheEarlierHomeDataFolder) {
  TempDir dir;
  const fs::path chosen = dir / "chosen";
  const fs::path home = dir / "home/.quorvane";
  fs::create_directories(chosen);

  // Nothing to copy: no home folder on disk, no marker.
  EXPECT_EQ(found(find_migration_source(chosen, home)), "none");
  EXPECT_EQ(found(find_migration_source(chosen, std::nullopt)), "none");

  fs::create_directories(home);
  EXPECT_EQ(found(find_migration_source(chosen, home)), home.string());
  // The chosen folder itself, written differently, is no source.
  const fs::path same_written_differently = fs::path(home.string() + "//./");
  EXPECT_EQ(found(find_migration_source(same_written_differently, home)), "none");

  // A broken link named ".copying" counts as the marker (links are not followed).
  fs::create_symlink(dir / "nowhere", chosen / ".copying");
  // The home folder is empty, so a plain remove succeeds. From here the marker alone decides: the
  // home path is returned although it is no longer on disk.
  fs::remove(home);
  EXPECT_EQ(found(find_migration_source(chosen, home)), home.string());
  // With a marker but no home path the answer is an error, not "none", because a copy was begun
  // and its source is unknown.
  auto no_home = find_migration_source(chosen, std::nullopt);
  ASSERT_FALSE(no_home.has_value());
  EXPECT_EQ(no_home.error(), "Cannot verify the interrupted copy in " + (chosen / ".copying").string() +
                                 " without the original home folder path.");
  // The same folder on both sides gave "none" above; with a marker in it, the call fails instead.
  auto itself = find_migration_source(chosen, chosen);
  EXPECT_FALSE(itself.has_value());

  // A marker that cannot be examined.
  write_file(dir / "file", "");
  auto unreadable = find_migration_source(dir / "file/sub", std::nullopt);
  EXPECT_EQ(found(unreadable), "none") << "ENOTDIR counts as absent";
}

// The comparison works on the text, so none of these paths has to exist. ".." stays significant
// because x could be a link that leads elsewhere, and a leading "./" is kept although an inner
// "/./" is dropped.
TEST(SamePathAsWritten, IgnoresOnlyRepeatedSeparatorsDotsAndTrailingSeparators) {
  EXPECT_TRUE(same_path_as_written("/a/b", "/a//b/"));
  EXPECT_TRUE(same_path_as_written("/a/./b", "/a/b"));
  EXPECT_FALSE(same_path_as_written("/a/b", "/a/B"));
  EXPECT_FALSE(same_path_as_written("/a/x/../b", "/a/b"));
  EXPECT_FALSE(same_path_as_written("./a", "a"));
}

TEST(VolumeIsWritable, NeedsAnExistingParentFolder) {
  TempDir dir;
  EXPECT_TRUE(volume_is_writable(dir / "new-folder"));
  EXPECT_FALSE(volume_is_writable(dir / "missing/new-folder"));
  write_file(dir / "file", "");
  EXPECT_FALSE(volume_is_writable(dir / "file/child"));
  // The last three have no separate parent to examine: the parent of "/" is "/" itself, and the
  // other two have an empty parent path.
  EXPECT_FALSE(volume_is_writable("/"));
  EXPECT_FALSE(volume_is_writable(""));
  EXPECT_FALSE(volume_is_writable("name-without-parent"));
}

TEST(DataFolderLabel, DisplayTextOrTheDefaultName) {
  EXPECT_EQ(data_folder_label(std::nullopt), ".quorvane");
  EXPECT_EQ(data_folder_label(fs::path("/home/u/.quorvane")), "/home/u/.quorvane");
  // The byte FF cannot occur in UTF-8, so the label shows U+FFFD, encoded as EF BF BD. This text
  // is for display; server_environment below passes the raw byte.
  EXPECT_EQ(data_folder_label(fs::path("/bad\xFF")), "/bad\xEF\xBF\xBD");
  EXPECT_EQ(missing_local_app_data_error(), "Cannot locate local application data for the installed app.");
}

TEST(ServerEnvironment, PairsInOrderWithOptionalOnesOnlyWhenPresent) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  DataFolder plain{"/data/q", DataSource::flag, std::nullopt, std::nullopt};
  // The extra parentheses around Pairs are needed because the macro would otherwise split its
  // arguments at the commas inside the braces.
  EXPECT_EQ(server_environment(plain), (Pairs{{"QORV_HOME", "/data/q"}, {"QORV_DATA_SOURCE", "flag"}}));

  // Paths go over byte for byte, even when they are not UTF-8.
  DataFolder full{"/app/data\xFF", DataSource::portable, "a notice", "/home/u/.quorvane"};
  EXPECT_EQ(server_environment(full), (Pairs{{"QORV_HOME", "/app/data\xFF"},
                                             {"QORV_DATA_SOURCE", "portable"},
                                             {"QORV_DATA_NOTICE", "a notice"},
                                             {"QORV_MIGRATE_FROM", "/home/u/.quorvane"}}));

  DataFolder home{"/h", DataSource::home, "n", std::nullopt};
  EXPECT_EQ(server_environment(home), (Pairs{{"QORV_HOME", "/h"}, {"QORV_DATA_SOURCE", "home"}, {"QORV_DATA_NOTICE", "n"}}));
  EXPECT_EQ(data_source_label(DataSource::env), "env");
  EXPECT_EQ(data_source_label(DataSource::installed), "installed");
}

TEST(ResolveDataFolder, SendsTheCopyFolderOnlyOnSuccess) {
  TempDir dir;
  {
    auto [sender, receiver] = CopyFolderChannel::make();
    DataArgumentResult argument = std::unexpected(std::string("--data needs a folder."));
    auto resolved = resolve_data_folder(argument, sender);
    ASSERT_FALSE(resolved.has_value());
    EXPECT_EQ(resolved.error(), "--data needs a folder.");
    // Nothing was sent, so once the sender is gone the receiver has only the end of the channel to
    // report.
    sender.reset();
    EXPECT_EQ(receiver.receive(), std::nullopt);
  }
  {
    // QORV_HOME, read from the environment; the remaining arguments pass through.
    ScopedEnv qorv_home("QORV_HOME", (dir / "env").c_str());
    auto [sender, receiver] = CopyFolderChannel::make();
    DataArgumentResult argument = DataArgument{std::nullopt, {"--port", "0", "\xFF"}};
    auto resolved = resolve_data_folder(argument, sender);
    ASSERT_TRUE(resolved.has_value()) << resolved.error();
    EXPECT_EQ(resolved->folder.source, DataSource::env);
    EXPECT_EQ(resolved->folder.path, dir / "env");
    EXPECT_EQ(resolved->args, (std::vector<std::string>{"--port", "0", "\xFF"}));
    // The copy folder is cache/server below whichever folder was resolved, here the one from
    // QORV_HOME.
    EXPECT_EQ(receiver.receive(), dir / "env/cache/server");
  }
  {
    // --data wins over QORV_HOME; an empty QORV_HOME would count as unset.
    ScopedEnv qorv_home("QORV_HOME", (dir / "env").c_str());
    auto [sender, receiver] = CopyFolderChannel::make();
    DataArgumentResult argument = DataArgument{dir / "flag", {}};
    auto resolved = resolve_data_folder(argument, sender);
    ASSERT_TRUE(resolved.has_value()) << resolved.error();
    EXPECT_EQ(resolved->folder.source, DataSource::flag);
    EXPECT_EQ(receiver.receive(), dir / "flag/cache/server");
  }
}

TEST(DataFolderInputs, EmptyQorvHomeCountsAsUnset) {
  ScopedEnv qorv_home("QORV_HOME", "");
  EXPECT_EQ(DataFolderInputs::from_system().qorv_home, std::nullopt);
  // The second value is set while the first guard is still in scope, and from_system() is called
  // again, which shows that it reads the environment at each of these calls.
  ScopedEnv set("QORV_HOME", "x");
  EXPECT_EQ(DataFolderInputs::from_system().qorv_home, "x");
}

}  // namespace
}  // namespace qorv
