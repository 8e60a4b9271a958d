/*
 * Checks what is handed back after saving: JSON objects for errors, the JSON that describes a
 * saved file, and the sentence with a hint for a failed save. JSON is mostly compared in its
 * dumped form, which fixes the key order and the exact text.
 */
#include <cerrno>

#include <gtest/gtest.h>

#include "app/saving/command_error.h"

namespace qorv {
namespace {

TEST(CommandError, KeysInAlphabeticalOrder) {
  EXPECT_EQ(command_error("bad_request", "No.").dump(), R"({"code":"bad_request","message":"No."})");
  EXPECT_EQ(internal_error("Broken.").dump(), R"({"code":"internal","message":"Broken."})");
  // The two ways to build an internal error must give the same object.
  EXPECT_EQ(internal_error_from_str("Broken."), internal_error("Broken."));
}

TEST(SavedFileJson, NameFolderBytesAndAnOptionalWarning) {
  // A size of 0 is still written out, while a missing warning leaves its key out and does not
  // appear as null.
  EXPECT_EQ(saved_file_json("/home/u/part.stl", 0, std::nullopt).dump(),
            R"({"bytes":0,"folder":"/home/u","name":"part.stl"})");
  EXPECT_EQ(saved_file_json("/home/u/part.3mf", 12, "Thin walls").dump(),
            R"({"bytes":12,"folder":"/home/u","name":"part.3mf","warning":"Thin walls"})");
  // The root has neither a final component nor a parent; ill-formed names are shown lossily.
  EXPECT_EQ(saved_file_json("/", 1, std::nullopt).dump(), R"({"bytes":1,"folder":"","name":""})");
  EXPECT_EQ(saved_file_json("/tmp/a\xff.stl", 1, std::nullopt)["name"], "a\xEF\xBF\xBD.stl");
  // A bare file name has no parent, so the folder is empty and not a dot.
  EXPECT_EQ(saved_file_json("part.stl", 1, std::nullopt)["folder"], "");
}

// from_system() sorts system error codes into kinds, and the hint follows the kind, so several
// codes share one text.
TEST(SaveErrorMessage, HintByKind) {
  struct Case {
    SaveError error;
    const char* hint;
  };
  // The last two rows show the general hint for codes without one of their own. A timeout gets it
  // too, whereas a reset connection counts as an interrupted download, just like an unexpected
  // end.
  const Case cases[] = {
      {SaveError::from_system({ENOENT}), "Choose an existing folder."},
      {SaveError::from_system({ENOTDIR}), "Choose an existing folder."},
      {SaveError::from_system({EACCES}), "Choose a writable folder."},
      {SaveError::from_system({EPERM}), "Choose a writable folder."},
      {SaveError::from_system({EROFS}), "Choose a writable folder."},
      {SaveError::from_system({ENOSPC}), "Free space on the drive or choose a different drive."},
      {SaveError::from_system({EDQUOT}), "Free space on the drive or choose a different drive."},
      {SaveError::from_system({ECONNRESET}), "The download was interrupted. Download it again."},
      {SaveError{SaveErrorKind::unexpected_end}, "The download was interrupted. Download it again."},
      {SaveError::from_system({EEXIST}), "Check that the folder is writable and the drive has enough free space."},
      {SaveError::from_system({ETIMEDOUT}), "Check that the folder is writable and the drive has enough free space."},
  };
  for (const Case& c : cases) {
    // The full path comes first, then the hint as a sentence of its own.
    EXPECT_EQ(save_error_message("/home/u/part.stl", c.error), std::string("Could not save /home/u/part.stl. ") + c.hint);
  }
}

}  // namespace
}  // namespace qorv
