/*
 * Checks the rules for paths and arguments at launch: joining with a working folder, telling
 * whether two paths are the same, finding the program, making project arguments absolute and
 * recognising a project file handed over by the desktop. Plain joining is tested on texts alone.
 * The rules that look at the disk get real folders and links in a temporary folder, because their
 * result depends on what exists.
 */
#include "instance/launch_paths.h"

#include <gtest/gtest.h>

#include "instance/second_launch.h"
#include "support/temp_dir.h"

namespace qorv {
namespace {

using test::TempDir;
using test::write_file;

TEST(JoinNormalized, DropsDotsKeepsDotDots) {
  struct Case {
    const char* base;
    const char* path;
    const char* expected;
  };
  // ".." stays because removing it together with the folder before it would lead elsewhere if that
  // folder were a link. An absolute path replaces the base, and an empty base leaves a relative
  // path relative.
  const Case cases[] = {
      {"/work", "bin/app", "/work/bin/app"},
      {"/work", "./bin/./app", "/work/bin/app"},
      {"/work/", "../bin//app", "/work/../bin/app"},
      {"/work", "/usr/bin/app", "/usr/bin/app"},
      {"/work/./x", ".", "/work/x"},
      {"", "rel/app", "rel/app"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.path);
    EXPECT_EQ(join_normalized(c.base, c.path), std::filesystem::path(c.expected));
  }
}

TEST(JoinLaunchPath, CanonicalWhenThePathExists) {
  TempDir dir;
  std::filesystem::create_directories(dir / "real" / "sub");
  std::filesystem::create_directory_symlink(dir / "real", dir / "link");
  // The temporary folder may itself lie behind a link, so the expected path has to be made
  // canonical too.
  const auto canonical_real = std::filesystem::canonical(dir / "real");
  EXPECT_EQ(join_launch_path(dir / "link", "sub/../sub"), canonical_real / "sub");
  // Nothing exists at this path, so it cannot be resolved; the joined text with its "." dropped is
  // the result.
  EXPECT_EQ(join_launch_path(dir.path(), "missing/./file"), dir / "missing" / "file");
}

TEST(SamePath, CanonicalOrAsGiven) {
  TempDir dir;
  std::filesystem::create_directories(dir / "real");
  std::filesystem::create_directory_symlink(dir / "real", dir / "link");
  EXPECT_TRUE(same_path(dir / "real", dir / "link"));
  EXPECT_TRUE(same_path(dir / "real", dir / "real" / "." ));
  EXPECT_FALSE(same_path(dir / "real", dir / "missing"));
  // Neither side can be resolved here, so the paths are compared as they were given.
  EXPECT_TRUE(same_path(dir / "missing", dir / "missing"));
  EXPECT_FALSE(same_path(dir / "Missing", dir / "missing"));  // no case folding
}

TEST(FindProgramPath, OnlyFilesCountAndNoSuffixIsAdded) {
  TempDir dir;
  write_file(dir / "quorvane", "");
  write_file(dir / "tool.exe", "");
  std::filesystem::create_directory(dir / "folder");
  EXPECT_EQ(find_program_path(dir / "quorvane"), dir / "quorvane");
  // "tool.exe" is there, but a request for "tool" must not find it.
  EXPECT_EQ(find_program_path(dir / "tool"), std::nullopt);
  EXPECT_EQ(find_program_path(dir / "folder"), std::nullopt);
  EXPECT_EQ(find_program_path(dir / "missing"), std::nullopt);
}

TEST(AbsolutizeProjectArguments, RewritesProjectPathsOnly) {
  TempDir dir;
  std::filesystem::create_directories(dir / "work" / "p");
  // Project paths that exist come back in canonical form, so the working folder must be canonical
  // for the comparisons to hold.
  const auto work = std::filesystem::canonical(dir / "work");
  using Args = std::vector<std::string>;
  EXPECT_EQ(absolutize_project_arguments({"--project", "p"}, work), (Args{"--project", (work / "p").string()}));
  // The form with "=" is split, so both spellings end up as the same two entries.
  EXPECT_EQ(absolutize_project_arguments({"--project=p"}, work), (Args{"--project", (work / "p").string()}));
  EXPECT_EQ(absolutize_project_arguments({"--project=/abs/x"}, work), (Args{"--project", "/abs/x"}));
  // A bare "p" is no project argument, and a last "--project" without a value stays as it is.
  EXPECT_EQ(absolutize_project_arguments({"--verbose", "p", "--project"}, work), (Args{"--verbose", "p", "--project"}));
  // The option's name must match as a whole; "--projects" merely begins with it.
  EXPECT_EQ(absolutize_project_arguments({"--projects=p"}, work), (Args{"--projects=p"}));
  // An entry that is not valid text never starts the rewriting.
  EXPECT_EQ(absolutize_project_arguments({"--project=\xff"}, work), (Args{"--project=\xff"}));
}

TEST(ProjectHandOver, OnlyTheAssociationsShapes) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::filesystem::path> expected;
  };
  // The path must be absolute and end in ".qorv" in either case; "/home/u/qorv" has no such
  // ending. After it only "--data" with a value that is not empty may follow, and "--import-qorv"
  // has to come directly after the program's name.
  const Case cases[] = {
      {{"quorvane", "--import-qorv", "/home/u/part.qorv"}, "/home/u/part.qorv"},
      {{"quorvane", "--import-qorv", "/home/u/PART.QORV"}, "/home/u/PART.QORV"},
      {{"quorvane", "--import-qorv", "/home/u/part.qorv", "--data", "/d"}, "/home/u/part.qorv"},
      {{"quorvane", "--import-qorv", "part.qorv"}, std::nullopt},
      {{"quorvane", "--import-qorv", "/home/u/part.stl"}, std::nullopt},
      {{"quorvane", "--import-qorv", "/home/u/qorv"}, std::nullopt},
      {{"quorvane", "--import-qorv", "/home/u/part.qorv", "--data", ""}, std::nullopt},
      {{"quorvane", "--import-qorv", "/home/u/part.qorv", "--other", "/d"}, std::nullopt},
      {{"quorvane", "--import-qorv", "/home/u/part.qorv", "--data"}, std::nullopt},
      {{"quorvane", "--import-qorv"}, std::nullopt},
      {{"quorvane", "/home/u/part.qorv", "--import-qorv"}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The third entry serves as label, and the shorter command line has none.
    SCOPED_TRACE(c.args.size() > 2 ? c.args[2] : "short");
    EXPECT_EQ(project_hand_over(c.args), c.expected);
  }
}

}  // namespace
}  // namespace qorv
