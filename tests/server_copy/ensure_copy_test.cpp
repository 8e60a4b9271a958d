// The server-unpack thread and the clean-up of the copy folder.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "desktop_log.h"
#include "desktop_log_state.h"
#include "platform/lock_file.h"
#include "server_copy_fixture.h"
#include "support/file_modes.h"

namespace qorv::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// The desktop log of this test program, opened once in a folder of its own.
std::string desktop_log_text() {
  // The static initialiser runs on the first call, so later calls just read the file again. The
  // folder is never deleted by the program, which keeps the log in place for the tests that
  // follow. The text therefore holds lines of earlier tests too, and a check on it has to name its
  // own copy's path.
  static TempDir* folder = [] {
    auto* dir = new TempDir;
    desktop_log().open_in(dir->path());
    return dir;
  }();
  return read_file(*folder / "logs" / "desktop.log");
}

// With the folder already in the channel, ensure_server_copy can run on the test's own thread
// without waiting for anyone. The sender is handed back as well, so that it lives through the
// call: a channel whose sender is gone with nothing sent means that there is no data folder.
std::pair<CopyFolderChannel::Sender, CopyFolderChannel::Receiver> folder_sent(const std::filesystem::path& folder) {
  auto [sender, receiver] = CopyFolderChannel::make();
  sender.send(folder);
  return {std::move(sender), std::move(receiver)};
}

// Waits up to 1000 times 5 ms, about five seconds, and returns early once the file is gone. The
// last look decides, so a file removed during the final sleep still counts.
bool eventually_gone(const std::filesystem::path& file) {
  for (int i = 0; i < 1000 && std::filesystem::exists(file); ++i) std::this_thread::sleep_for(5ms);
  return !std::filesystem::exists(file);
}

TEST(EnsureServerCopy, NoFolderEverSent) {
  auto [sender, receiver] = CopyFolderChannel::make();
  // Dropping the sender unsent ends the receiver's wait with an error. If it stayed alive here,
  // nothing would ever arrive, as the same thread does the waiting.
  sender.reset();
  auto result = ensure_server_copy(std::move(receiver));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Quorvane has no data folder to unpack its server into.");
}

TEST(EnsureServerCopy, MissingCopyIsUnpackedIntoNewFoldersAndLogged) {
  // Opens the log before the unpack, so that the line expected below lands in it even when this
  // test runs alone.
  desktop_log_text();
  TempDir dir;
  auto folder = dir / "data" / "cache" / "server";
  auto [sender, receiver] = folder_sent(folder);
  auto result = ensure_server_copy(std::move(receiver));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->path, folder / server_copy_name(embedded_server()));
  EXPECT_TRUE(result->cached);
  EXPECT_EQ(verify_server_copy(result->path), std::nullopt);
  EXPECT_THAT(desktop_log_text(), HasSubstr(fmt::format("unpacking the server to {}: no copy yet", result->path.string())));
  // Marked once per process, here or by an earlier test of this program.
  EXPECT_FALSE(mark_startup("decode done"));
}

// The copy folder is a cache of the user's: what the unpack creates is the user's alone, the
// data folder it lies in keeps its mode.
TEST(EnsureServerCopy, CreatedFoldersAreTheUsersAloneAndExistingOnesAreLeft) {
  desktop_log_text();
  // Under this mask a folder made with default permissions would get 0755. The 0700 expected below
  // thus shows that the mode is asked for and not a product of the caller's mask.
  ScopedUmask mask(022);
  TempDir dir;
  std::filesystem::create_directory(dir / "data");
  std::filesystem::permissions(dir / "data", std::filesystem::perms(0755));
  auto [sender, receiver] = folder_sent(dir / "data" / "cache" / "server");
  auto result = ensure_server_copy(std::move(receiver));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(permission_bits(dir / "data"), 0755);
  EXPECT_EQ(permission_bits(dir / "data/cache"), 0700);
  EXPECT_EQ(permission_bits(dir / "data/cache/server"), 0700);
}

TEST(EnsureServerCopy, GoodCopyIsKeptAsItIsAndTheCleanUpRuns) {
  desktop_log_text();
  TempDir dir;
  auto copy = dir / server_copy_name(embedded_server());
  ASSERT_TRUE(write_server_copy(copy));
  // This has the name pattern of a server copy but not the current build's name, so the clean-up
  // should take it.
  write_file(dir / "quorvane-server-aaaaaaaaaaaa", "an older build");
  // Inode and modification time together show that the copy was left alone: a new file renamed
  // into place would have another inode, and a rewrite in place would have another time.
  struct stat before{};
  ASSERT_EQ(stat(copy.c_str(), &before), 0);

  auto [sender, receiver] = folder_sent(dir.path());
  auto result = ensure_server_copy(std::move(receiver));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->path, copy);
  // Polled because the clean-up need not be finished when ensure_server_copy returns.
  EXPECT_TRUE(eventually_gone(dir / "quorvane-server-aaaaaaaaaaaa"));
  struct stat after{};
  ASSERT_EQ(stat(copy.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_THAT(desktop_log_text(), Not(HasSubstr("unpacking the server to " + copy.string())));
}

TEST(EnsureServerCopy, ShortCopyIsLoggedWithItsLengthAndReplaced) {
  desktop_log_text();
  TempDir dir;
  auto copy = dir / server_copy_name(embedded_server());
  // The name is right but the length is wrong, so the file must not be taken for a good copy
  // because it exists.
  write_file(copy, std::string(1000, 'x'));
  auto [sender, receiver] = folder_sent(dir.path());
  auto result = ensure_server_copy(std::move(receiver));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(verify_server_copy(copy), std::nullopt);
  EXPECT_THAT(desktop_log_text(), HasSubstr(fmt::format("unpacking the server to {}: the copy has 1000 bytes instead of {}",
                                                        copy.string(), embedded_server().size)));
}

TEST(EnsureServerCopy, FolderThatCannotBeCreated) {
  TempDir dir;
  // A regular file stands where a parent folder is needed, so creating the folder fails with
  // ENOTDIR, which is 20 on Linux.
  write_file(dir / "file", "not a folder");
  auto [sender, receiver] = folder_sent(dir / "file" / "server");
  auto result = ensure_server_copy(std::move(receiver));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Could not unpack the Quorvane server: Not a directory (os error 20)");
}

TEST(EnsureServerCopy, DamagedImageReportsAndWritesNothing) {
  TempDir dir;
  ImageCopy damaged;
  // Flips each bit of the first byte of the second frame. The first frame stays intact, so the
  // damage lies behind data that unpacks well, and the empty folder checked below shows that no
  // partial or temporary file remains.
  damaged.image[damaged.frame_offset(1)] ^= 0xFF;
  auto [sender, receiver] = folder_sent(dir.path());
  auto result = ensure_server_copy(std::move(receiver), damaged.server());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Could not unpack the Quorvane server: the embedded server is damaged");
  EXPECT_TRUE(folder_names(dir.path()).empty());
}

TEST(UnpackThread, JoinGivesTheThreadsResult) {
  {
    auto [sender, receiver] = CopyFolderChannel::make();
    // The thread starts before the folder is known; the channel is what it waits on. Joining
    // before the sender has sent or been reset would block, so that step has to come first in this
    // block and the next.
    auto thread = start_unpack_thread(std::move(receiver));
    sender.reset();  // the data folder could not be resolved
    auto result = join_unpack_thread(thread);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Quorvane has no data folder to unpack its server into.");
  }
  {
    TempDir dir;
    auto [sender, receiver] = CopyFolderChannel::make();
    auto thread = start_unpack_thread(std::move(receiver));
    sender.send(dir / "cache" / "server");
    auto result = join_unpack_thread(thread);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->path, dir / "cache" / "server" / server_copy_name(embedded_server()));
    EXPECT_TRUE(result->cached);
    EXPECT_EQ(verify_server_copy(result->path), std::nullopt);
  }
  {
    // A default-constructed thread has nothing to join, so the join must return an error of its
    // own and not wait.
    UnpackThread never_started;
    auto result = join_unpack_thread(never_started);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "The Quorvane server could not be unpacked.");
  }
}

TEST(RemoveStaleServerCopies, RemovesOldCopiesAndAbandonedTemporaryFilesOnly) {
  TempDir dir;
  const std::string current = server_copy_name(embedded_server());
  // One reading of the clock serves all the entries, so their ages do not drift apart while the
  // files are written.
  const auto now = std::filesystem::file_time_type::clock::now();
  // Copies of other builds go whatever their age, while temporary files go only once they are
  // older than a limit between 599 and 601 seconds. A younger one may still be being written, and
  // one dated an hour ahead (-3600s) is not old either. The current build's own temporary file
  // gets no exception. Folders, the .part ending and the name that is not UTF-8 stay.
  struct Entry {
    std::string name;
    std::optional<std::chrono::seconds> age;  // a file of that age; none: a folder
    bool stays;
  } entries[] = {
      {current, 0s, true},
      {"quorvane-server-aaaaaaaaaaaa", 0s, false},
      {"quorvane-server-", 0s, false},
      {"quorvane-server-x", std::nullopt, true},
      {".quorvane-server-x.exe.12-34.tmp", 601s, false},
      {".quorvane-server-x.exe.12-35.tmp", 599s, true},
      {".quorvane-server-x.exe.12-36.tmp", -3600s, true},
      {".quorvane-server-x.exe.12-34.part", 6000s, true},
      {"." + current + ".99-1.tmp", 601s, false},
      {"quorvane-server-\xff\xfe", 0s, true},
      {"other-file", 6000s, true},
  };
  for (const auto& e : entries) {
    auto path = dir / e.name;
    if (!e.age) {
      std::filesystem::create_directory(path);
      continue;
    }
    write_file(path, "x");
    std::filesystem::last_write_time(path, now - *e.age);
  }
  // The link's name matches a server copy, but the clean-up takes regular files and leaves links
  // alone.
  std::filesystem::create_symlink(dir / "other-file", dir / "quorvane-server-link");

  remove_stale_server_copies(dir.path());
  // symlink_status looks at the entry itself and does not follow links.
  for (const auto& e : entries)
    EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(dir / e.name)), e.stays) << e.name;
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "quorvane-server-link"));

  remove_stale_server_copies(dir / "missing");  // an unreadable folder is no failure
}

// A program that runs a copy holds it from its check (or its unpack) on: no clean-up removes a
// held copy or temporary file, whichever build's clean-up it is; once let go, the next one does.
TEST(RemoveStaleServerCopies, LeavesCopiesThatAProgramHolds) {
  TempDir dir;
  // Past the age limit for temporary files, so that the holds alone can explain why both files
  // survive the first clean-up.
  const auto old = std::filesystem::file_time_type::clock::now() - 601s;
  const std::filesystem::path other_copy = dir / "quorvane-server-bbbbbbbbbbbb";
  const std::filesystem::path unpacking = dir / ".quorvane-server-bbbbbbbbbbbb.12-34.tmp";
  for (const auto& file : {other_copy, unpacking}) {
    write_file(file, "x");
    std::filesystem::last_write_time(file, old);
  }
  auto held_copy = platform::open_with_shared_lock(other_copy);
  auto held_temporary = platform::open_with_shared_lock(unpacking);
  ASSERT_TRUE(held_copy && held_temporary);
  remove_stale_server_copies(dir.path());
  EXPECT_TRUE(std::filesystem::exists(other_copy));
  EXPECT_TRUE(std::filesystem::exists(unpacking));

  // Resets the handle inside the result, which lets go of the lock; the same clean-up then removes
  // both files.
  held_copy->reset();
  held_temporary->reset();
  remove_stale_server_copies(dir.path());
  EXPECT_FALSE(std::filesystem::exists(other_copy));
  EXPECT_FALSE(std::filesystem::exists(unpacking));
}

// The hold of a checked copy, and of a fresh one, is on the very file at the copy's path; a
// missing copy is held by nobody.
TEST(VerifyAndHoldServerCopy, HoldsTheFileAtThePath) {
  TempDir dir;
  const std::filesystem::path copy = dir / server_copy_name(embedded_server());
  auto missing = verify_and_hold_server_copy(copy);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "no copy yet");
  auto written = write_server_copy(copy);
  ASSERT_TRUE(written) << written.error();
  // The result has two layers: the outer one says that the write succeeded, the inner one is the
  // hold on the new file.
  ASSERT_TRUE(*written);
  // Checking succeeds while the first hold is still alive, so the two holds are shared and do not
  // shut each other out.
  auto checked = verify_and_hold_server_copy(copy);
  ASSERT_TRUE(checked) << checked.error();
  // The list contains copies of the holds, which are gone after the loop. A copy that lived on
  // would keep the file locked past the resets below.
  for (const auto& hold : {*written, *checked}) {
    // fstat describes the file that is held and stat the one now at the path. Equal inodes rule
    // out a hold on a temporary or replaced file, which would protect nothing.
    struct stat held {}, named {};
    ASSERT_EQ(::fstat((*hold).get(), &held), 0);
    ASSERT_EQ(::stat(copy.c_str(), &named), 0);
    EXPECT_EQ(held.st_ino, named.st_ino);
  }
  // Another build's clean-up cannot take the copy while it is held.
  EXPECT_EQ(platform::remove_unless_locked(copy).error().code, EWOULDBLOCK);
  // Both holds have to go before the removal can succeed, since either one is enough to block it.
  written->reset();
  checked->reset();
  EXPECT_TRUE(platform::remove_unless_locked(copy));
}

}  // namespace
}  // namespace qorv::test
