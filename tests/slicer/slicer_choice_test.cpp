// The slicer choice files: their names, the two accepted forms and everything refused, and
// reading, writing and forgetting them in real folders.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/slicer/slicer_choice.h"
#include "support/file_modes.h"
#include "support/other_users_links.h"
#include "support/temp_dir.h"
#include "support/unending_files.h"

namespace qorv {
namespace {

namespace fs = std::filesystem;
using test::names_in;
using test::read_file;
using test::TempDir;
using test::write_file;

// Checks the code of each error on the way to its message, so the tests below need to compare only
// the text. A missing key makes at() throw, which fails the test.
std::string message_of(const CommandError& error) {
  EXPECT_EQ(error.at("code"), "internal") << error;
  return error.at("message").get<std::string>();
}

TEST(SlicerChoiceFile, IsNamedByTheSha256OfThePrinterKeysBytes) {
  const fs::path local = "/home/u/.local/share/org.quorvane.Quorvane";
  EXPECT_EQ(slicer_choice_file(local, ""),
            local / "slicers" / "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855.json");
  // The name is the 64 hex digits of the digest plus .json. Slashes, quotes or spaces in a printer
  // key therefore never reach the file system.
  EXPECT_EQ(slicer_choice_file(local, "abc"),
            local / "slicers" / "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.json");
  // The key is never normalised: white space between its parts names another printer.
  EXPECT_NE(slicer_choice_file(local, R"({"model":"MK4","nozzle":0.4})"),
            slicer_choice_file(local, R"({"model": "MK4", "nozzle": 0.4})"));
}

TEST(SlicerChoiceContent, AcceptsBothFormsWithWhiteSpaceAndExtraKeys) {
  // Each text below must give this same choice. Unknown keys are ignored, even when repeated like
  // version, and the array form is read by position: target first, then path.
  const SlicerChoice expected{"prusaslicer", "/usr/bin/prusa-slicer"};
  const char* accepted[] = {
      R"({"target":"prusaslicer","path":"/usr/bin/prusa-slicer"})",
      R"({"path":"/usr/bin/prusa-slicer","target":"prusaslicer"})",
      "\n{\n  \"target\": \"prusaslicer\",\r\n\t\"path\": \"/usr/bin/prusa-slicer\"\n}\n  ",
      R"({"version":2,"target":"prusaslicer","extra":{"a":[1,2]},"path":"/usr/bin/prusa-slicer","version":3})",
      R"(["prusaslicer","/usr/bin/prusa-slicer"])",
      " [ \"prusaslicer\" , \"/usr/bin/prusa-slicer\" ] ",
  };
  for (const char* text : accepted) EXPECT_EQ(parse_slicer_choice(text), expected) << text;
  // Escapes and non-ASCII text are read as JSON has them.
  EXPECT_EQ(parse_slicer_choice(R"(["cura","\/opt\/Ultimaker Cura\\\u00e9\/cura"])"),
            (SlicerChoice{"cura", "/opt/Ultimaker Cura\\\xC3\xA9/cura"}));
  // The parser judges the form and not the values, so empty strings pass. Whether the path can be
  // launched is for check_slicer_path, which refuses an empty one.
  EXPECT_EQ(parse_slicer_choice(R"({"target":"","path":""})"), (SlicerChoice{"", ""}));
}

TEST(SlicerChoiceContent, RefusesEverythingElse) {
  using namespace std::string_literals;
  // Besides wrong types and missing parts, this covers a repeated target or path, where either
  // value might be meant, and text after the closing brace. A byte order mark and a form feed are
  // no JSON white space. The rows with a NUL byte need the s suffix: a plain literal would be cut
  // at the NUL, and what is left would be a valid choice.
  const std::string refused[] = {
      "",
      " \n\t ",
      "null",
      R"("prusaslicer")",
      "{}",
      R"({"target":"prusaslicer"})",
      R"({"path":"/usr/bin/prusa-slicer"})",
      R"({"target":"a","target":"b","path":"/p"})",
      R"({"target":"a","path":"/p","path":"/q"})",
      R"({"target":"a","path":5})",
      R"({"target":null,"path":"/p"})",
      R"({"Target":"a","Path":"/p"})",
      R"(["a"])",
      R"(["a","/p","third"])",
      R"(["a",5])",
      R"([["a"],"/p"])",
      R"({"target":"a","path":"/p"} trailing)",
      R"({"target":"a","path":"/p"}{})",
      R"({"target":"a","path":"/p",})",
      R"({"target":"a","path":"/p"} // note)",
      "\xEF\xBB\xBF{\"target\":\"a\",\"path\":\"/p\"}",
      "{\"target\":\"a\",\"path\":\"/p\"}\0garbage"s,
      "{\"target\":\"a\",\"path\":\"/p\"}\0"s,
      "{\"target\":\"a\",\"path\":\"\xFF\"}",
      "\f{\"target\":\"a\",\"path\":\"/p\"}",
  };
  for (const std::string& text : refused) EXPECT_EQ(parse_slicer_choice(text), std::nullopt) << text;
}

TEST(SlicerChoiceContent, IsWrittenCompactTargetFirstAndReadBack) {
  // Quotes, backslashes and a tab must be escaped, while the two UTF-8 bytes of the accented
  // letter are written as they are.
  const SlicerChoice choice{"orca \"beta\"", "/opt/Orca Slicer/orca\\slicer\t\xC3\xA9"};
  const auto text = slicer_choice_text(choice);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "{\"target\":\"orca \\\"beta\\\"\",\"path\":\"/opt/Orca Slicer/orca\\\\slicer\\t\xC3\xA9\"}");
  // Reading the text back guards the pair: a change to the escaping in one direction alone fails
  // here.
  EXPECT_EQ(parse_slicer_choice(*text), choice);
  // A path that is not UTF-8 cannot be a JSON string.
  EXPECT_EQ(slicer_choice_text({"cura", "/opt/\xFF/cura"}), std::nullopt);
}

TEST(SlicerChoiceFiles, AMissingFileIsNoChoiceAndForgettingItIsNoFailure) {
  TempDir dir;
  const fs::path file = slicer_choice_file(dir.path(), "printer");
  // Failure and absence are kept apart: the outer result says whether reading worked, and the
  // optional inside is empty when nothing is stored.
  auto read = read_slicer_choice(file);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, std::nullopt);
  EXPECT_TRUE(remove_slicer_choice(file).has_value());
  // Neither reading nor forgetting may create the folder as a side effect.
  EXPECT_FALSE(fs::exists(dir / "slicers"));
}

TEST(SlicerChoiceFiles, WritingCreatesTheFolderAndReplacesAnOlderChoiceWhole) {
  TempDir dir;
  const fs::path file = slicer_choice_file(dir.path(), "printer");
  // The first choice is the longer one on purpose. If the second were written over it without
  // cutting the file, the tail of the old path would remain and the text compared below would
  // differ.
  ASSERT_TRUE(write_slicer_choice(file, {"prusaslicer", "/usr/bin/prusa-slicer-with-a-long-name"}).has_value());
  ASSERT_TRUE(write_slicer_choice(file, {"cura", "/usr/bin/cura"}).has_value());
  EXPECT_EQ(read_file(file), R"({"target":"cura","path":"/usr/bin/cura"})");
  // The choice file is the sole entry, so no temporary file is left beside it.
  EXPECT_EQ(names_in(dir / "slicers"), std::vector{file.filename().string()});
  auto read = read_slicer_choice(file);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, (SlicerChoice{"cura", "/usr/bin/cura"}));
  ASSERT_TRUE(remove_slicer_choice(file).has_value());
  EXPECT_FALSE(fs::exists(file));
}

// The choices are the user's settings: the folders written for them are the user's alone, an
// existing one keeps its mode.
TEST(SlicerChoiceFiles, CreatedFoldersAreTheUsersAloneAndExistingOnesAreLeft) {
  // With this mask a default folder would get 0755, so 0700 has to come from the code that creates
  // it.
  test::ScopedUmask mask(022);
  TempDir dir;
  // Neither this folder nor its parent exists, so the write has to create three levels, slicers
  // included, and each must be private.
  const fs::path app_folder = dir / "xdg-data/app.id";
  ASSERT_TRUE(write_slicer_choice(slicer_choice_file(app_folder, "printer"), {"cura", "/usr/bin/cura"}).has_value());
  for (const fs::path& folder : {dir / "xdg-data", app_folder, app_folder / "slicers"})
    EXPECT_EQ(test::permission_bits(folder), 0700) << folder;

  TempDir open;
  fs::create_directories(open / "app.id/slicers");
  // Set explicitly so that the expected mode does not depend on the mask. A write that tightened
  // existing folders would turn this into 0700.
  fs::permissions(open / "app.id/slicers", fs::perms(0755));
  ASSERT_TRUE(write_slicer_choice(slicer_choice_file(open / "app.id", "printer"), {"cura", "/usr/bin/cura"}).has_value());
  EXPECT_EQ(test::permission_bits(open / "app.id/slicers"), 0755);
}

TEST(SlicerChoiceFiles, BadContentIsReportedWithThePathAndLeftAsItIs) {
  TempDir dir;
  const fs::path file = slicer_choice_file(dir.path(), "printer");
  // The text begins with a complete, valid choice. It must still be refused as a whole, not read
  // up to the closing brace.
  write_file(file, R"({"target":"cura","path":"/usr/bin/cura"} and more)");
  auto read = read_slicer_choice(file);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(message_of(read.error()),
            "Could not read the slicer choice in " + file.string() +
                ". The file is unchanged. Choose a slicer again in the Printer panel.");
  // The message promises that the file is unchanged, so reading must neither repair nor delete it.
  EXPECT_EQ(read_file(file), R"({"target":"cura","path":"/usr/bin/cura"} and more)");
}

TEST(SlicerChoiceFiles, AFolderInPlaceOfTheFileCannotBeReadOrForgotten) {
  TempDir dir;
  const fs::path file = slicer_choice_file(dir.path(), "printer");
  // Creates a folder at the very path of the choice file. That is not a missing file, so reading
  // has to report an error and not an absent choice.
  fs::create_directories(file);
  auto read = read_slicer_choice(file);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(message_of(read.error()), "Cannot read slicer settings. Check permissions on the application data folder.");
  auto removed = remove_slicer_choice(file);
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(message_of(removed.error()), "Cannot clear the slicer choice. Check permissions on the application data folder.");
  // The folder is empty, and std::filesystem::remove would delete an empty folder without
  // complaint. Forgetting a choice has to leave it alone.
  EXPECT_TRUE(fs::is_directory(file));
}

TEST(SlicerChoiceFiles, WhatIsNoStoredChoiceIsRefusedAtOnceAndNeverReadWhole) {
  TempDir dir;
  const std::string cannot_read = "Cannot read slicer settings. Check permissions on the application data folder.";
  auto bad_content = [](const fs::path& file) {
    return "Could not read the slicer choice in " + file.string() +
           ". The file is unchanged. Choose a slicer again in the Printer panel.";
  };
  const fs::path fifo_file = slicer_choice_file(dir / "fifo", "printer");
  // Opening a FIFO for reading normally blocks until someone opens it for writing, which nobody
  // does here. The reader has to refuse it without getting stuck.
  test::UnwrittenFifo fifo(fifo_file);
  const fs::path zeros = slicer_choice_file(dir / "zeros", "printer");
  fs::create_directories(zeros.parent_path());
  // This link leads to a device that never reaches an end of file, so a reader without a limit
  // would go on until memory runs out.
  fs::create_symlink("/dev/zero", zeros);
  // A choice padded with white space past 1 MiB is no longer one this program wrote.
  const std::string choice = R"({"target":"cura","path":"/usr/bin/cura"})";
  const fs::path padded = slicer_choice_file(dir / "padded", "printer");
  // The choice and its padding come to 1048577 bytes, one more than the limit. The content is
  // otherwise valid, so its size alone causes the refusal.
  write_file(padded, choice + std::string(1024 * 1024 + 1 - choice.size(), ' '));
  const fs::path largest = slicer_choice_file(dir / "largest", "printer");
  // Exactly 1048576 bytes, which is still accepted: the limit itself is included.
  write_file(largest, choice + std::string(1024 * 1024 - choice.size(), ' '));

  // Caps the address space at 256 MiB for the rest of the test, so that reading without a limit
  // fails here and does not exhaust the machine. The files are prepared before it takes effect.
  const test::AddressSpaceCeiling ceiling(256 * 1024 * 1024);
  // The FIFO is refused as unreadable, whereas the endless and the padded file are opened and then
  // reported as bad content.
  const std::pair<fs::path, std::string> refused[] = {
      {fifo_file, cannot_read}, {zeros, bad_content(zeros)}, {padded, bad_content(padded)}};
  for (const auto& [file, message] : refused) {
    auto read = read_slicer_choice(file);
    ASSERT_FALSE(read.has_value()) << file;
    EXPECT_EQ(message_of(read.error()), message);
  }
  EXPECT_FALSE(fifo.reader_was_stuck());
  auto read = read_slicer_choice(largest);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, (SlicerChoice{"cura", "/usr/bin/cura"}));
}

TEST(SlicerChoiceFiles, AChoiceTooLargeToBeReadBackIsNotWritten) {
  TempDir dir;
  const fs::path file = slicer_choice_file(dir.path(), "printer");
  const std::string old_choice = R"({"target":"cura","path":"/usr/bin/cura"})";
  write_file(file, old_choice);
  // The target alone fills the 1 MiB that the reader accepts, so the JSON around it takes the text
  // over the limit. Writing it would store a choice that could never be read again.
  auto written = write_slicer_choice(file, {std::string(1024 * 1024, 't'), "/usr/bin/cura"});
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(message_of(written.error()),
            "Could not save your slicer choice. Check permissions and free space in " + (dir / "slicers").string() + ".");
  // The refusal has to come before the old file is touched, so the previous choice survives.
  EXPECT_EQ(read_file(file), old_choice);
}

// Another user's link where a choice is written (in place of the file, or of its folder) leads
// the choice to none of the user's files.
TEST(SlicerChoiceFiles, ALinkThatAnotherUserPlantedIsNotFollowed) {
  std::string why_not;
  std::optional<test::OtherUsersLinks> links = test::OtherUsersLinks::find(why_not);
  // The links cannot be set up on each machine, so the test is skipped with the reason that find
  // gave.
  if (!links) GTEST_SKIP() << why_not;
  TempDir home;
  test::CurrentFolder inside(home.path());
  write_file(home / "file.json", "the user's own bytes");
  // The cases are a link in place of the file, one for a file that does not exist yet, and one in
  // place of the folder. In each the write must fail, not land in the home folder.
  for (const fs::path& file : {*links / "file.json", *links / "created.json", *links / "folder" / "file.json"}) {
    SCOPED_TRACE(file.string());
    auto written = write_slicer_choice(file, {"cura", "/usr/bin/cura"});
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(message_of(written.error()), "Could not save your slicer choice. Check permissions and free space in " +
                                               file.parent_path().string() + ".");
    EXPECT_EQ(read_file(home / "file.json"), "the user's own bytes");
    // A single entry in the home folder shows that nothing was created through a link, neither a
    // choice nor a temporary file.
    EXPECT_EQ(names_in(home.path()), std::vector<std::string>{"file.json"});
  }
}

TEST(SlicerChoiceFiles, AReadOnlyFolderKeepsTheOldChoiceAndNoTemporaryFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores permission bits";
  TempDir dir;
  const fs::path file = slicer_choice_file(dir.path(), "printer");
  const std::string old_choice = R"({"target":"cura","path":"/usr/bin/cura"})";
  write_file(file, old_choice);
  // Without write permission on the folder no entry can be added, renamed or removed, though the
  // choice file itself could still be written. The write must fail and not fall back to
  // overwriting the file in place.
  fs::permissions(dir / "slicers", fs::perms(0555));
  auto written = write_slicer_choice(file, {"prusaslicer", "/usr/bin/prusa-slicer"});
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(message_of(written.error()),
            "Could not save your slicer choice. Check permissions and free space in " + (dir / "slicers").string() + ".");
  EXPECT_EQ(read_file(file), old_choice);
  EXPECT_EQ(names_in(dir / "slicers"), std::vector{file.filename().string()});
  // Deleting a file takes write permission on its folder, not on the file, so this fails as well.
  auto removed = remove_slicer_choice(file);
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(message_of(removed.error()), "Cannot clear the slicer choice. Check permissions on the application data folder.");
  EXPECT_EQ(read_file(file), old_choice);

  // A read-only choice file in a writable folder is not replaced either.
  fs::permissions(dir / "slicers", fs::perms(0755));
  // The folder is writable again, so renaming a new file over this one would succeed despite its
  // mode. The write therefore has to look at the file's own permissions and respect them.
  fs::permissions(file, fs::perms(0444));
  written = write_slicer_choice(file, {"prusaslicer", "/usr/bin/prusa-slicer"});
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(message_of(written.error()),
            "Could not save your slicer choice. Check permissions and free space in " + (dir / "slicers").string() + ".");
  EXPECT_EQ(read_file(file), old_choice);
  EXPECT_EQ(names_in(dir / "slicers"), std::vector{file.filename().string()});

  // An unreadable file is not the same as a missing one.
  fs::permissions(file, fs::perms(0200));
  // Mode 0200 allows writing but not reading. Taking this for an absent choice would hide a choice
  // that is still stored.
  auto read = read_slicer_choice(file);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(message_of(read.error()), "Cannot read slicer settings. Check permissions on the application data folder.");
}

TEST(SlicerChoiceFiles, AFolderThatCannotBeMadeFailsTheWrite) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores permission bits";
  TempDir dir;
  fs::create_directories(dir / "local");
  // The missing folder is slicers, and its parent forbids new entries. The message names the
  // folder that could not be made, not the parent.
  fs::permissions(dir / "local", fs::perms(0555));
  const fs::path file = slicer_choice_file(dir / "local", "printer");
  auto written = write_slicer_choice(file, {"cura", "/usr/bin/cura"});
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(message_of(written.error()), "Could not save your slicer choice. Check permissions and free space in " +
                                             (dir / "local" / "slicers").string() + ".");
  EXPECT_TRUE(names_in(dir / "local").empty());
}

TEST(SlicerPath, OnlyAnAbsoluteExecutableRegularFilePasses) {
  TempDir dir;
  write_file(dir / "slicer", "#!/bin/sh\n");
  fs::permissions(dir / "slicer", fs::perms(0755));
  // An empty file with execute permission passes: the check looks at the kind of file and its
  // permissions, not at its content.
  write_file(dir / "Slicer.AppImage", "");
  fs::permissions(dir / "Slicer.AppImage", fs::perms(0700));
  write_file(dir / "notes.txt", "");
  fs::permissions(dir / "notes.txt", fs::perms(0644));
  fs::create_directories(dir / "folder");
  fs::create_symlink(dir / "slicer", dir / "link-to-slicer");
  fs::create_symlink(dir / "folder", dir / "link-to-folder");
  fs::create_symlink(dir / "gone", dir / "dangling");
  // The system would run the part before the NUL byte: a launchable slicer of its own.
  using namespace std::string_literals;
  // The s suffix keeps the NUL byte and what follows it in the path. The text before it is the
  // launchable script above, so a check that passed the path on as a C string would accept it.
  const fs::path with_nul = (dir / "slicer").string() + "\0 --and-more"s;

  // A link is judged by what it leads to, so one to an executable file passes, while those to a
  // folder or to nothing are refused below.
  for (const fs::path& path : {dir / "slicer", dir / "Slicer.AppImage", dir / "link-to-slicer", fs::path("/bin/sh")})
    EXPECT_TRUE(check_slicer_path(path).has_value()) << path;
  const bool root = ::geteuid() == 0;
  // bin/sh and sh are refused for being relative: the path is neither resolved against the current
  // folder nor looked up in PATH. notes.txt is an absolute regular file and fails only for lack of
  // an execute bit.
  for (const fs::path& path : {dir / "folder", dir / "link-to-folder", dir / "dangling", dir / "missing",
                               fs::path("bin/sh"), fs::path("sh"), fs::path(""), dir / "notes.txt", with_nul}) {
    // Root may execute any file, whatever its bits say.
    if (root && path == dir / "notes.txt") continue;
    auto checked = check_slicer_path(path);
    ASSERT_FALSE(checked.has_value()) << path;
    EXPECT_EQ(message_of(checked.error()),
              path.string() + " is missing or is not a launchable slicer. Choose an installed application in the Printer panel.");
  }
}

TEST(SlicerChoiceAnswer, IsNullOrTheTargetAndThenThePath) {
  EXPECT_EQ(slicer_choice_json(std::nullopt).dump(), "null");
  // Comparing the dumped text pins the key order too. A json object with sorted keys would put
  // path before target.
  EXPECT_EQ(slicer_choice_json(SlicerChoice{"cura", "/usr/bin/cura"}).dump(), R"({"target":"cura","path":"/usr/bin/cura"})");
}

}  // namespace
}  // namespace qorv
