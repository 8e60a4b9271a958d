#include <csignal>
#include <cstring>
#include <iostream>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/replacing_file.h"
#include "text.h"
#include "support/other_users_links.h"
#include "support/temp_dir.h"

namespace qorv::platform {
namespace {

namespace fs = std::filesystem;
using test::CurrentFolder;
using test::names_in;
using test::OtherUsersLinks;
using test::read_file;
using test::TempDir;
using test::write_file;

// Hidden names are counted too, while the entries for the folder itself and its parent are not, so
// a count of 1 means that no temporary file remains.
std::size_t entries_in(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(ReplacingFile, ReplacesTheTargetWholeAndLeavesNothingElse) {
  TempDir dir;
  const fs::path target = dir / "part.json";
  // The old content is longer so that overwriting in place without truncating would leave a
  // visible tail.
  write_file(target, "old content that is longer than the new");
  ASSERT_TRUE(replace_file_with(target, "new").has_value());
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(entries_in(dir.path()), 1u);

  // A new file gets the user's umask, not the 0600 of a private temporary file.
  const mode_t old_mask = ::umask(022);
  ASSERT_TRUE(replace_file_with(dir / "fresh.stl", "").has_value());
  ::umask(old_mask);
  // A mode of 0666 with the mask 022 taken away gives 0644. The mask is set above so that the
  // result does not depend on who runs the test.
  EXPECT_EQ(fs::status(dir / "fresh.stl").permissions(), fs::perms(0644));
  EXPECT_EQ(read_file(dir / "fresh.stl"), "");
}

// Every entry below `folder`, as paths relative to it.
std::set<std::string> entries_below(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    names.insert(entry.path().lexically_relative(folder).string());
  return names;
}

struct stat status_of(const fs::path& file) {
  struct stat info {};
  EXPECT_EQ(::lstat(file.c_str(), &info), 0) << file;
  return info;
}

// A group other than its own that this process may give a file, if it has one.
std::optional<gid_t> another_settable_group() {
  if (::geteuid() == 0) return static_cast<gid_t>(::getegid() + 4242);
  gid_t groups[64];
  const int count = ::getgroups(64, groups);
  for (int i = 0; i < count; ++i) {
    if (groups[i] != ::getegid()) return groups[i];
  }
  return std::nullopt;
}

// Whether permission bits stop this process from writing a read-only file (CAP_DAC_OVERRIDE
// lets it write anyway).
bool read_only_files_stop_writes(const fs::path& folder) {
  const fs::path probe = folder / "probe";
  write_file(probe, "");
  fs::permissions(probe, fs::perms(0444));
  const bool stopped = ::access(probe.c_str(), W_OK) != 0;
  fs::remove(probe);
  return stopped;
}

TEST(ReplacingFile, AnExistingTargetKeepsItsModeGroupAndLinks) {
  struct Case {
    const char* name;
    // Makes the folder's files and answers the name the user chose.
    std::function<fs::path(const fs::path& dir)> make;
    const char* replaced;          // the file that must hold the new bytes afterwards (or keep the old)
    unsigned mode;                 // its permission bits afterwards
    bool refused = false;          // EACCES, and everything as it was
    const char* new_file = nullptr;   // a file that the save creates
    const char* link = nullptr;       // a link that must still be the same link
    const char* other_name = nullptr; // a second hard link that keeps the old bytes
  };
  const std::optional<gid_t> group = another_settable_group();
  auto old_file = [&](const fs::path& file, unsigned mode) {
    write_file(file, "old bytes, longer than the new ones");
    fs::permissions(file, fs::perms(mode));
    if (group) {
      EXPECT_EQ(::chown(file.c_str(), static_cast<uid_t>(-1), *group), 0);
    }
  };
  const Case cases[] = {
      {"a private file stays private",
       [&](const fs::path& d) { old_file(d / "private.json", 0600); return d / "private.json"; }, "private.json", 0600},
      {"an executable stays executable",
       [&](const fs::path& d) { old_file(d / "tool.sh", 0755); return d / "tool.sh"; }, "tool.sh", 0755},
      {"a read-only file is refused",
       [&](const fs::path& d) { old_file(d / "locked.json", 0444); return d / "locked.json"; }, "locked.json", 0444,
       true},
      {"a chain of links: the file at its end is replaced in its own folder",
       [&](const fs::path& d) {
         old_file(d / "real" / "part.json", 0640);
         fs::create_directories(d / "links");
         fs::create_symlink("../real/part.json", d / "links" / "second.json");
         fs::create_symlink("links/second.json", d / "chosen.json");
         return d / "chosen.json";
       },
       "real/part.json", 0640, false, nullptr, "chosen.json"},
      {"a dangling link: the file it names is created",
       [&](const fs::path& d) {
         fs::create_directories(d / "real");
         fs::create_symlink(d / "real" / "new.json", d / "chosen.json");
         return d / "chosen.json";
       },
       "real/new.json", 0644, false, "real/new.json", "chosen.json"},
      // A rename gives the name a new file: the other name of the old one keeps the old bytes.
      {"a hard link is detached",
       [&](const fs::path& d) {
         old_file(d / "part.json", 0640);
         fs::create_hard_link(d / "part.json", d / "other.json");
         return d / "part.json";
       },
       "part.json", 0640, false, nullptr, nullptr, "other.json"},
  };
  const mode_t old_mask = ::umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.refused && !read_only_files_stop_writes(dir.path())) {
      std::cout << "skipped: " << c.name << " (this process may write read-only files)\n";
      continue;
    }
    const fs::path chosen = c.make(dir.path());
    const fs::path replaced = dir / c.replaced;
    const std::optional<std::string> link_before =
        c.link ? std::optional(fs::read_symlink(dir / c.link).string()) : std::nullopt;
    std::set<std::string> expected_entries = entries_below(dir.path());
    if (c.new_file) expected_entries.insert(c.new_file);

    const auto written = replace_file_with(chosen, "new");

    if (c.refused) {
      ASSERT_FALSE(written.has_value());
      EXPECT_EQ(written.error().code, EACCES);
      EXPECT_EQ(read_file(replaced), "old bytes, longer than the new ones");
    } else {
      ASSERT_TRUE(written.has_value()) << written.error().text();
      EXPECT_EQ(read_file(replaced), "new");
    }
    const struct stat after = status_of(replaced);
    EXPECT_TRUE(S_ISREG(after.st_mode));
    EXPECT_EQ(after.st_mode & 07777, c.mode);
    if (group && !c.new_file) {
      EXPECT_EQ(after.st_gid, *group);
    }
    if (c.link) {
      EXPECT_EQ(fs::read_symlink(dir / c.link).string(), *link_before);
    }
    if (c.other_name) {
      EXPECT_EQ(read_file(dir / c.other_name), "old bytes, longer than the new ones");
    }
    // No temporary file is left anywhere, and nothing else appeared.
    EXPECT_EQ(entries_below(dir.path()), expected_entries);
  }
  ::umask(old_mask);
}

// Anyone may plant a link in a folder open to all, to lead a save to one of this user's files:
// only the user's own links and root's are followed, and another user's file hands on no mode.
TEST(ReplacingFile, OnlyTheUsersOwnLinksAreFollowed) {
  std::string why_not;
  std::optional<OtherUsersLinks> links = OtherUsersLinks::find(why_not);
  if (!links) GTEST_SKIP() << why_not;
  struct Case {
    const char* name;
    // Makes the user's files in `home` (the current folder, where the planted links lead) and
    // answers the name the user chose.
    std::function<fs::path(const fs::path& home)> make;
    bool refused;
  };
  const Case cases[] = {
      {"another user's link to the user's file",
       [&](const fs::path&) { return *links / "file.json"; }, true},
      {"another user's dangling link",
       [&](const fs::path&) { return *links / "created.json"; }, true},
      {"the user's own link to another user's link",
       [&](const fs::path& home) {
         fs::create_symlink(*links / "file.json", home / "mine.json");
         return home / "mine.json";
       },
       true},
      {"another user's link that stands as a folder",
       [&](const fs::path&) { return *links / "folder" / "file.json"; }, true},
      {"root's link (/proc/self) and the user's own (/proc/self/cwd)",
       [&](const fs::path&) { return fs::path("/proc/self/cwd/file.json"); }, false},
  };
  const mode_t old_mask = ::umask(022);
  const std::vector<std::string> planted = names_in(links->folder());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    CurrentFolder inside(home.path());
    write_file(home / "file.json", "the user's own bytes");
    fs::permissions(home / "file.json", fs::perms(0600));
    const fs::path chosen = c.make(home.path());
    const std::set<std::string> before = entries_below(home.path());

    const auto written = replace_file_with(chosen, "new");

    if (c.refused) {
      ASSERT_FALSE(written.has_value());
      EXPECT_EQ(written.error().code, EACCES);
      EXPECT_EQ(read_file(home / "file.json"), "the user's own bytes");
    } else {
      ASSERT_TRUE(written.has_value()) << written.error().text();
      EXPECT_EQ(read_file(home / "file.json"), "new");
    }
    EXPECT_EQ(status_of(home / "file.json").st_mode & 07777, 0600u);
    EXPECT_EQ(entries_below(home.path()), before);
    EXPECT_EQ(names_in(links->folder()), planted);
  }

  // Another user's file, writable by all: its replacement is the user's own new file, with the
  // mode and group of a new file, and the other user's file keeps its bytes.
  TempDir home;
  const fs::path shared = home / "shared.json";
  if (::link((*links / "shared.json").c_str(), shared.c_str()) != 0) {
    ::umask(old_mask);
    std::cout << "skipped: another user's file (it cannot have a name beside the test's files: "
              << std::strerror(errno) << ")\n";
    return;
  }
  const auto written = replace_file_with(shared, "new");
  ::umask(old_mask);
  ASSERT_TRUE(written.has_value()) << written.error().text();
  EXPECT_EQ(read_file(shared), "new");
  const struct stat after = status_of(shared);
  EXPECT_EQ(after.st_uid, ::geteuid());
  EXPECT_EQ(after.st_gid, ::getegid());
  EXPECT_EQ(after.st_mode & 07777, 0644u);
  EXPECT_EQ(status_of(*links / "shared.json").st_mode & 07777, 0666u);
  EXPECT_EQ(names_in(home.path()), std::vector<std::string>{"shared.json"});
}

TEST(ReplacingFile, ALinkThatLeadsToItselfIsRefused) {
  TempDir dir;
  fs::create_symlink("b", dir / "a");
  fs::create_symlink("a", dir / "b");
  auto written = replace_file_with(dir / "a", "new");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().code, ELOOP);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a", "b"}));
}

TEST(ReplacingFile, ATargetNameOfTheLongestLengthHasRoomForItsTemporaryFile) {
  TempDir dir;
  // 255 bytes, the last characters two bytes each: the shortened temporary name cuts none.
  std::string name(255 - 40 - 4, 'n');
  for (int i = 0; i < 20; ++i) name += "\xC3\xA4";
  name += ".stl";
  // 211 letters, 20 characters of two bytes and the suffix give 211 + 40 + 4 = 255, the usual
  // limit for one name on Linux. Anything appended to it could not be created.
  ASSERT_EQ(name.size(), 255u);
  auto file = ReplacingFile::create(dir / name);
  ASSERT_TRUE(file.has_value()) << file.error().text();
  EXPECT_LE(file->temporary().filename().string().size(), 255u);
  EXPECT_TRUE(is_valid_utf8(file->temporary().filename().string()));
  EXPECT_TRUE(file->write("x").has_value());
  ASSERT_TRUE(file->commit().has_value());
  EXPECT_EQ(read_file(dir / name), "x");
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(ReplacingFile, AnUncommittedFileLeavesTheTargetUntouched) {
  TempDir dir;
  const fs::path target = dir / "part.json";
  write_file(target, "kept");
  {
    // The scope ends without commit(), and the destructor must then remove the temporary file.
    auto file = ReplacingFile::create(target);
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE(file->write("half of it").has_value());
    EXPECT_TRUE(fs::exists(file->temporary()));
    // The temporary file has to be in the target's folder because a rename cannot cross file
    // systems.
    EXPECT_EQ(file->temporary().parent_path(), dir.path());
    EXPECT_NE(file->temporary(), target);
  }
  EXPECT_EQ(read_file(target), "kept");
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(ReplacingFile, AFailedRenameKeepsTheTargetAndRemovesTheTemporaryFile) {
  TempDir dir;
  // A non-empty folder in the target's place cannot be replaced by a file.
  const fs::path target = dir / "part.json";
  // This makes part.json itself a folder with one file in it.
  write_file(target / "inside", "x");
  auto file = ReplacingFile::create(target);
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(file->write("bytes").has_value());
  auto committed = file->commit();
  ASSERT_FALSE(committed.has_value());
  EXPECT_EQ(committed.error().code, EISDIR);
  EXPECT_EQ(read_file(target / "inside"), "x");
  // The ReplacingFile is still alive here, so it is the failed commit() that removed the temporary
  // file, not the destructor.
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(ReplacingFile, AReadOnlyFolderIsAPermissionError) {
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
  TempDir dir;
  const fs::path folder = dir / "locked";
  write_file(folder / "part.json", "kept");
  // Mode 0555 allows listing and entering the folder but not creating a file in it, so the
  // temporary file cannot be made.
  fs::permissions(folder, fs::perms(0555));
  auto written = replace_file_with(folder / "part.json", "new");
  // Write permission returns before the checks, so the temporary folder can be removed even if one
  // of them fails.
  fs::permissions(folder, fs::perms(0755));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().code, EACCES);
  EXPECT_EQ(read_file(folder / "part.json"), "kept");
  EXPECT_EQ(entries_in(folder), 1u);
}

TEST(ReplacingFile, AWriteThatRunsOutOfRoomKeepsTheTarget) {
  TempDir dir;
  const fs::path target = dir / "big.stl";
  write_file(target, "kept");
  // A file size limit stands in for a full disk: the write fails part way, as on a full volume.
  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // SIGXFSZ ends a process by default. Once it is ignored, the write returns EFBIG instead.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  // Only the soft limit is lowered, since an unprivileged process may raise that again. Of the
  // 65536 bytes written below, 4096 fit.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto written = replace_file_with(target, std::string(64 * 1024, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().code, EFBIG);
  EXPECT_EQ(read_file(target), "kept");
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

}  // namespace
}  // namespace qorv::platform
