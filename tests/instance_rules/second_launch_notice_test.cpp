/*
 * Checks the notice a window shows when the program is launched again while that window is open.
 * The fixture lays out a portable install in a temporary folder and holds the running window and
 * the launch context as plain values. A test adjusts those values or the files on disk, calls
 * launch() with an argument list, then compares the text and the warning flag. Files must be in
 * place before launch() is called, because the predicted data folder depends on what exists beside
 * the launched program.
 */
#include "instance/second_launch_notice.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace qorv {
namespace {

using test::ScopedEnv;
using test::TempDir;
using test::write_file;

// A program installed at <dir>/app/quorvane running with its portable folder <dir>/app/data.
class SecondLaunchNotice : public testing::Test {
 protected:
  void SetUp() override {
    // The expected texts are built from root_, so it is resolved first: a temporary folder reached
    // through a symbolic link would otherwise be spelled differently once a path is resolved.
    root_ = std::filesystem::canonical(dir_.path());
    // An empty file is enough for the program, as nothing here runs it. write_file makes the
    // missing app folder too.
    write_file(root_ / "app" / "quorvane", "");
    std::filesystem::create_directories(root_ / "app" / "data");
    std::filesystem::create_directories(root_ / "work");
    std::filesystem::create_directories(root_ / "home");
    // No options, and the same working folder that launch() uses by default, so a relative path
    // means the same place to the window and to the new launch.
    running_ = RunningInstance{root_ / "app" / "data", {}, root_ / "work", root_ / "app" / "quorvane"};
    // Only the home folder is known at the start. Tests that need qorv_home or path fill them in
    // themselves.
    context_ = LaunchContext{std::nullopt, root_ / "home", std::nullopt};
  }

  // Reads running_ and context_ at the time of the call, so a test may change them between two
  // launches.
  Notice launch(std::vector<std::string> args, const std::filesystem::path& cwd = {}) {
    return evaluate_second_launch(running_, args, (cwd.empty() ? root_ / "work" : cwd).string(), context_);
  }

  std::string program() const { return (root_ / "app" / "quorvane").string(); }
  // Built from the fixture's layout and not from running_, so a test that moves the running
  // program or its data must spell out its own first paragraph.
  std::string first_paragraph() const {
    return "This window runs " + program() + " with its data in " + (root_ / "app" / "data").string() + ".";
  }

  TempDir dir_;
  // A null value removes the variable, so the user's own setting cannot steer the predicted
  // folder. A test that needs a value puts a second ScopedEnv on top.
  ScopedEnv data_home_{"XDG_DATA_HOME", nullptr};
  std::filesystem::path root_;
  RunningInstance running_;
  LaunchContext context_;
};

// With no options the prediction is the data folder beside the program, app/data, which is the one
// already open, so there is nothing to add.
TEST_F(SecondLaunchNotice, SameProgramAndFolderGivesOneParagraph) {
  const Notice notice = launch({program()});
  EXPECT_EQ(notice.title, "Quorvane is already open");
  EXPECT_EQ(notice.body, first_paragraph());
  EXPECT_FALSE(notice.warning);
}

TEST_F(SecondLaunchNotice, AnotherDataFolderIsAWarning) {
  // The relative folder counts from the launch's working folder, giving work/elsewhere, and it
  // need not exist. A well-formed --data is judged by the folder it leads to and is not also
  // listed among the options that were not applied.
  const Notice notice = launch({program(), "--data", "elsewhere"});
  EXPECT_EQ(notice.body, first_paragraph() + "\n\nThe Quorvane you started would use " +
                             (root_ / "work" / "elsewhere").string() +
                             ". Close this window first to work with that data.");
  EXPECT_TRUE(notice.warning);
}

TEST_F(SecondLaunchNotice, AnotherCopyWithTheSameFolderIsServedHere) {
  write_file(root_ / "copy" / "quorvane", "");
  // The folder decides whether to warn, not the program: a different copy with the same data is
  // only mentioned. This also covers the joined --data=<folder> spelling.
  const Notice notice = launch({(root_ / "copy" / "quorvane").string(), "--data=" + (root_ / "app" / "data").string()});
  EXPECT_EQ(notice.body, first_paragraph() + "\n\n" + (root_ / "copy" / "quorvane").string() +
                             " uses the same data folder, so this window serves it.");
  EXPECT_FALSE(notice.warning);
}

TEST_F(SecondLaunchNotice, AnotherCopyWithAnotherFolderIsNamed) {
  write_file(root_ / "copy" / "quorvane", "");
  // The copy has no data folder yet, but one could be made beside it, so copy/data is predicted.
  const Notice notice = launch({(root_ / "copy" / "quorvane").string()});
  EXPECT_EQ(notice.body, first_paragraph() + "\n\n" + (root_ / "copy" / "quorvane").string() + " would use " +
                             (root_ / "copy" / "data").string() + ". Close this window first to work with that data.");
  EXPECT_TRUE(notice.warning);
}

TEST_F(SecondLaunchNotice, MalformedDataOptionIsTheMessage) {
  // As the last argument, --data has no value. The parse error takes the place of a predicted
  // folder, and the incomplete option is then listed with those that were not applied.
  const Notice notice = launch({program(), "--data"});
  EXPECT_EQ(notice.body, first_paragraph() +
                             "\n\n--data needs a folder.\n\nIt was not started again with --data. Close this window "
                             "first to start Quorvane with other options.");
  EXPECT_TRUE(notice.warning);
}

TEST_F(SecondLaunchNotice, OptionsCompareWithProjectPathsMadeAbsolute) {
  std::filesystem::create_directories(root_ / "work" / "proj");
  running_.args = {"--project", (root_ / "work" / "proj").string()};
  // Both spellings reduce to work/proj: here a joined relative path, below a separate argument
  // with a leading dot and a trailing slash.
  EXPECT_EQ(launch({program(), "--project=proj"}).body, first_paragraph());
  EXPECT_EQ(launch({program(), "--project", "./proj/"}).body, first_paragraph());

  // Paths are made absolute for the comparison only. The message repeats the options as typed and
  // in their order, so it says --project=other.
  const Notice other = launch({program(), "--project=other", "--verbose"});
  EXPECT_EQ(other.body, first_paragraph() + "\n\nIt was not started again with --project=other --verbose. Close this "
                                            "window first to start Quorvane with other options.");
  EXPECT_TRUE(other.warning);
}

TEST_F(SecondLaunchNotice, AddedPortPairMakesRepeatedOptionsDiffer) {
  running_.args = {"--verbose", "--port", "0"};
  // The window has two more arguments than this launch, so the lists differ even though --verbose
  // is in both.
  EXPECT_TRUE(launch({program(), "--verbose"}).warning);
  // A launch without options asks for nothing the window lacks, so it gives no warning whatever
  // the window was started with.
  const Notice plain = launch({program()});
  EXPECT_EQ(plain.body, first_paragraph());
  EXPECT_FALSE(plain.warning);
}

TEST_F(SecondLaunchNotice, OptionsAreShownAsTextWithInvalidBytesReplaced) {
  // The byte FF cannot occur in UTF-8. It is shown as the replacement character, whose three bytes
  // are EF BF BD.
  const Notice notice = launch({program(), "--name=\xff"});
  EXPECT_NE(notice.body.find("It was not started again with --name=\xEF\xBF\xBD."), std::string::npos);
}

TEST_F(SecondLaunchNotice, BareNameIsLookedUpAlongPathBeforeTheWorkingFolder) {
  write_file(root_ / "bin" / "quorvane", "");
  write_file(root_ / "work" / "quorvane", "");
  // The first entry holds no program and is passed over. The second one wins over the file of the
  // same name in the working folder.
  context_.path = "relative-missing:" + (root_ / "bin").string();
  EXPECT_NE(launch({"quorvane"}).body.find((root_ / "bin" / "quorvane").string() + " would use"), std::string::npos);

  // Relative PATH entries count from the launch's working folder.
  write_file(root_ / "work" / "tools" / "quorvane", "");
  context_.path = "tools";
  EXPECT_NE(launch({"quorvane"}).body.find((root_ / "work" / "tools" / "quorvane").string() + " would use"),
            std::string::npos);

  // Nowhere on PATH: the name in the working folder.
  context_.path = (root_ / "empty").string();
  EXPECT_NE(launch({"quorvane"}).body.find((root_ / "work" / "quorvane").string() + " would use"), std::string::npos);
}

TEST_F(SecondLaunchNotice, EnvironmentFolderComesBeforeTheProgramsFolders) {
  // The value is relative and becomes work/env-data. It wins although app/data exists beside the
  // program.
  context_.qorv_home = "env-data";
  const Notice notice = launch({program()});
  EXPECT_NE(notice.body.find("would use " + (root_ / "work" / "env-data").string() + "."), std::string::npos);
  // An empty value counts as unset, so the prediction returns to app/data.
  context_.qorv_home = "";
  EXPECT_EQ(launch({program()}).body, first_paragraph());
}

TEST_F(SecondLaunchNotice, InstalledMarkerPredictsTheLocalDataFolder) {
  write_file(root_ / "inst" / "quorvane", "");
  // The marker file beside the program rules out the portable folder: the prediction is below
  // XDG_DATA_HOME and not inst/data.
  write_file(root_ / "inst" / "installed", "");
  ScopedEnv data_home("XDG_DATA_HOME", (root_ / "xdg").c_str());
  const Notice notice = launch({(root_ / "inst" / "quorvane").string()});
  EXPECT_NE(notice.body.find("would use " + (root_ / "xdg" / "Quorvane" / "data").string() + "."), std::string::npos);
  EXPECT_TRUE(notice.warning);
}

TEST_F(SecondLaunchNotice, ProgramLaunchedThroughALinkLooksBesideTheLinkedFile) {
  // The install layout: <prefix>/bin/quorvane -> ../lib/quorvane/quorvane, marker beside the target.
  write_file(root_ / "prefix" / "lib" / "quorvane" / "quorvane", "");
  write_file(root_ / "prefix" / "lib" / "quorvane" / "installed", "");
  std::filesystem::create_directories(root_ / "prefix" / "bin");
  // The link's target counts from the link's own folder, so prefix/bin leads to
  // prefix/lib/quorvane/quorvane.
  std::filesystem::create_symlink("../lib/quorvane/quorvane", root_ / "prefix" / "bin" / "quorvane");
  ScopedEnv data_home("XDG_DATA_HOME", (root_ / "xdg").c_str());
  running_.exe = root_ / "prefix" / "lib" / "quorvane" / "quorvane";
  running_.data = root_ / "xdg" / "Quorvane" / "data";
  std::filesystem::create_directories(running_.data);
  context_.path = (root_ / "prefix" / "bin").string();
  const std::string only_paragraph = "This window runs " + running_.exe->string() + " with its data in " +
                                     running_.data.string() + ".";
  // The bare name found on PATH and the full path of the link must both end at the linked file.
  // Looking beside the link would miss the marker and take the launch for another program.
  for (const std::string& first : {std::string("quorvane"), (root_ / "prefix" / "bin" / "quorvane").string()}) {
    const Notice notice = launch({first});
    EXPECT_EQ(notice.body, only_paragraph) << first;
    EXPECT_FALSE(notice.warning) << first;
  }
  // A link beside a portable program's folder: the data folder beside the linked file.
  std::filesystem::create_directories(root_ / "links");
  std::filesystem::create_symlink(root_ / "app" / "quorvane", root_ / "links" / "quorvane");
  running_ = RunningInstance{root_ / "app" / "data", {}, root_ / "work", root_ / "app" / "quorvane"};
  // The link is followed to app/quorvane, so app/data is found and links/data is not considered.
  EXPECT_EQ(launch({(root_ / "links" / "quorvane").string()}).body, first_paragraph());
}

TEST_F(SecondLaunchNotice, PortableNameTakenByAFile) {
  write_file(root_ / "other" / "quorvane", "");
  write_file(root_ / "other" / "data", "");
  // A file occupies the name data, so no folder can be predicted, and the reason becomes the
  // second paragraph.
  const Notice notice = launch({(root_ / "other" / "quorvane").string()});
  EXPECT_EQ(notice.body, first_paragraph() + "\n\nQuorvane keeps its data in a folder named data next to the app, but " +
                             (root_ / "other" / "data").string() +
                             " is not a folder.\n\nMove it away, or start Quorvane with --data <folder> to keep the "
                             "data in another folder.");
  EXPECT_TRUE(notice.warning);
}

TEST_F(SecondLaunchNotice, UnwritablePlaceForThePortableFolderPredictsHome) {
  // The program's folder does not exist, so no portable folder could be made beside it.
  const Notice notice = launch({(root_ / "gone" / "quorvane").string()});
  EXPECT_NE(notice.body.find("would use " + (root_ / "home" / ".quorvane").string() + "."), std::string::npos);

  // With the home folder unknown as well, the last fallback is gone and the text explains how to
  // name a folder.
  context_.home = std::nullopt;
  EXPECT_EQ(launch({(root_ / "gone" / "quorvane").string()}).body,
            first_paragraph() +
                "\n\nQuorvane found no folder for its data: the home folder is unknown. Start it with --data <folder>.");
}

TEST_F(SecondLaunchNotice, InterruptedCopyWithoutHomeCannotBePredicted) {
  // This launch would otherwise match the window exactly. The .copying file, together with an
  // unknown home folder, turns the prediction into an error and the notice into a warning.
  write_file(root_ / "app" / "data" / ".copying", "");
  context_.home = std::nullopt;
  const Notice notice = launch({program()});
  EXPECT_NE(notice.body.find("Cannot verify the interrupted copy in"), std::string::npos);
  EXPECT_TRUE(notice.warning);
}

TEST_F(SecondLaunchNotice, UnknownProgramOfThisWindow) {
  running_.exe = std::nullopt;
  const Notice notice = launch({program()});
  EXPECT_EQ(notice.body, "This window keeps its data in " + (root_ / "app" / "data").string() + ".");
  // Without this window's program no launch counts as another program.
  write_file(root_ / "copy" / "quorvane", "");
  // The copy is therefore not named by its path, as it would be if the window knew its own
  // program.
  const Notice copy = launch({(root_ / "copy" / "quorvane").string()});
  EXPECT_NE(copy.body.find("The Quorvane you started would use"), std::string::npos);
}

TEST_F(SecondLaunchNotice, EmptyListPredictsFromTheEnvironmentOnly) {
  // Without even a program name there is no folder to look beside, so the prediction falls through
  // to .quorvane in the home folder.
  const Notice notice = launch({});
  EXPECT_NE(notice.body.find("would use " + (root_ / "home" / ".quorvane").string()), std::string::npos);
}

}  // namespace
}  // namespace qorv
