// Verifying, writing and unpacking the server copy.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <zstd.h>

#include "platform/mapped_file.h"
#include "server_copy_fixture.h"
#include "support/test_child.h"

namespace qorv::test {

// A directory iterator gives entries in no fixed order, so the sort is what lets callers compare
// the whole list with ElementsAre.
std::vector<std::string> folder_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const EmbeddedServer& image() { return embedded_server(); }

// Walks the table beside the image. The table holds lengths but no offsets, so the running sums
// are the only way to find a frame, and they must end exactly at the sizes of the image and of the
// unpacked file.
TEST(ServerImage, TableMatchesTheImageAndFollowsTheFrameRules) {
  auto frames = read_frame_table(image().frame_table);
  // Stops the test here if frames are short, since frames[0] is read below. Eight is also the
  // highest worker count expected in the WorkerCount test.
  ASSERT_GT(frames.size(), 8u) << "the test image should have enough frames to share among threads";
  EXPECT_EQ(image().frame_table.size(), frames.size() * server_frame_entry_size);
  EXPECT_EQ(frames[0].unpacked, 4096u);
  std::uint64_t compressed = 0, unpacked = 0;
  for (const auto& frame : frames) {
    const auto* header = image().image.data() + compressed;
    // The zstd magic number is stored low byte first. The fourth byte is made unsigned before the
    // shift because 0xFD moved up 24 bits does not fit a signed int.
    EXPECT_EQ(header[0] | header[1] << 8 | header[2] << 16 | std::uint32_t(header[3]) << 24, 0xFD2FB528u);
    EXPECT_TRUE(header[4] & 0x04) << "content checksum flag";
    // zstd returns a special value when the header carries no content size, so this also fails for
    // a frame that leaves its size out.
    EXPECT_EQ(ZSTD_getFrameContentSize(header, frame.compressed), frame.unpacked) << "content size in the header";
    // zstd measures the first frame it finds at this place. Equality means the entry neither cuts
    // the frame short nor reaches into the next one.
    EXPECT_EQ(ZSTD_findFrameCompressedSize(header, frame.compressed), frame.compressed) << "one whole frame";
    EXPECT_LE(frame.unpacked, 16u * 1024 * 1024);
    compressed += frame.compressed;
    unpacked += frame.unpacked;
  }
  EXPECT_EQ(compressed, image().image.size());
  EXPECT_EQ(unpacked, image().size);
  EXPECT_EQ(image().size, std::filesystem::file_size(QORV_DEMO_SERVER_PATH));
  EXPECT_EQ(server_copy_name(image()), "quorvane-server-" + std::string(image().digest.substr(0, 12)));
}

// Takes one path through the states of a copy: missing, wrong length, good, right length with
// wrong contents, and a folder. A good copy gives nullopt, anything else a reason.
TEST(VerifyServerCopy, GivesTheReasonOfTheFirstFailingCheck) {
  TempDir dir;
  auto copy = dir / "copy";
  EXPECT_EQ(verify_server_copy(copy), "no copy yet");

  // These bytes are wrong in content too, so the expected message shows that the length is judged
  // first. The real file is longer than 1000 bytes, as its first frame alone unpacks to 4096.
  write_file(copy, std::string(1000, 'x'));
  EXPECT_EQ(verify_server_copy(copy), fmt::format("the copy has 1000 bytes instead of {}", image().size));

  ASSERT_TRUE(write_server_copy(copy));
  EXPECT_EQ(verify_server_copy(copy), std::nullopt);

  // Same length, one byte changed in the middle.
  {
    auto bytes = read_file(copy);
    // Flipping one bit changes the byte whatever its value was and keeps the length, so that only
    // a check of the contents can notice.
    bytes[bytes.size() / 2] ^= 0x01;
    write_file(copy, bytes);
  }
  EXPECT_EQ(verify_server_copy(copy), "the copy differs from the embedded server");

  std::filesystem::create_directory(dir / "folder");
  EXPECT_THAT(*verify_server_copy(dir / "folder"), StartsWith("the copy "));
}

TEST(VerifyServerCopy, UnreadableCopyQuotesTheSystemError) {
  if (geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
  TempDir dir;
  write_file(dir / "copy", "x");
  // Mode 0 takes read permission from the owner as well. The one-byte file also has the wrong
  // length, so the expected text shows that the read error is the reason given.
  chmod((dir / "copy").c_str(), 0);
  EXPECT_EQ(verify_server_copy(dir / "copy"), "the copy cannot be read: Permission denied (os error 13)");
}

TEST(WriteServerCopy, WritesARunnableCopyOverADamagedOneAndLeavesNoTemporaryFile) {
  TempDir dir;
  auto copy = dir / server_copy_name(image());
  // The damaged file already has the final name, so the write has to replace it rather than find
  // the place empty.
  write_file(copy, "damaged");
  ASSERT_TRUE(write_server_copy(copy));
  EXPECT_THAT(folder_names(dir.path()), ElementsAre(copy.filename().string()));
  EXPECT_EQ(read_file(copy), read_file(QORV_DEMO_SERVER_PATH));
  struct stat info{};
  ASSERT_EQ(stat(copy.c_str(), &info), 0);
  EXPECT_TRUE(info.st_mode & S_IXUSR);

  // The copy is the demo server itself: it runs.
  TestChild child(copy, {"--version"}, {{"HOME", dir.path().string()}});
  EXPECT_THAT(child.read_rest(), HasSubstr("Quorvane server"));
  auto status = child.wait();
  ASSERT_TRUE(status);
  // The exit code has a meaning only after a normal exit, so WIFEXITED is asked first.
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

// The writer does not create missing parent folders; whoever calls it must have made the folder.
TEST(WriteServerCopy, MissingFolderFailsWithTheSystemError) {
  TempDir dir;
  auto written = write_server_copy(dir / "missing" / "copy");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

// Each case makes one kind of damage, and all must end alike: the same error, no extra file in the
// folder, and the earlier copy still whole.
TEST(WriteServerCopy, DamagedImagesFailAndLeaveTheExistingCopyAlone) {
  struct Case {
    const char* what;
    void (*damage)(ImageCopy&);
  } cases[] = {
      {"table claims one compressed byte more than the image holds",
       [](ImageCopy& c) {
         auto last = c.frames().size() - 1;
         auto frame = c.frames()[last];
         // The compressed lengths now add up to one more than the image size, so the last frame
         // would reach past the end of the image.
         c.set_frame(last, {frame.compressed + 1, frame.unpacked});
       }},
      {"table's unpacked lengths exceed the file",
       [](ImageCopy& c) { c.set_frame(0, {c.frames()[0].compressed, c.frames()[0].unpacked + 1}); }},
      {"table leaves part of the image unused", [](ImageCopy& c) { c.image.push_back(0); }},
      {"table leaves part of the file unwritten", [](ImageCopy& c) { c.size += 1; }},
      {"a frame without the magic number", [](ImageCopy& c) { c.image[c.frame_offset(3)] ^= 0xFF; }},
      {"a frame without the checksum flag", [](ImageCopy& c) { c.image[c.frame_offset(2) + 4] &= ~0x04; }},
      {"a changed byte inside a frame",
       [](ImageCopy& c) { c.image[c.frame_offset(5) + c.frames()[5].compressed / 2] ^= 0x20; }},
      {"frames that decode to other lengths than the table says",
       [](ImageCopy& c) {
         // Both entries change by one in opposite directions, so the total still matches: 100 and
         // 50 would become 101 and 49, still 150. Only comparing each frame's decoded length with
         // its own entry can find this.
         auto a = c.frames()[1], b = c.frames()[2];
         c.set_frame(1, {a.compressed, a.unpacked + 1});
         c.set_frame(2, {b.compressed, b.unpacked - 1});
       }},
  };
  TempDir dir;
  auto copy = dir / "copy";
  for (const auto& c : cases) {
    // A fresh copy for each case keeps the damage of one from adding to the next.
    ImageCopy damaged;
    c.damage(damaged);
    write_file(copy, "the copy that was there");
    auto written = write_server_copy(copy, damaged.server());
    ASSERT_FALSE(written) << c.what;
    EXPECT_EQ(written.error(), "the embedded server is damaged") << c.what;
    EXPECT_THAT(folder_names(dir.path()), ElementsAre("copy")) << c.what << ": the temporary file must go";
    EXPECT_EQ(read_file(copy), "the copy that was there") << c.what;
  }
}

// The result is the smallest of the jobs, the processors and 8, with 0 processors counted as 1. So
// 18 jobs on 16 processors give 8 workers, 2 jobs on 16 give 2, and no jobs give none.
TEST(UnpackServer, WorkerCount) {
  struct Case {
    std::size_t jobs;
    unsigned processors;
    unsigned workers;
  } cases[] = {{18, 1, 1}, {18, 16, 8}, {18, 8, 8}, {18, 3, 3}, {18, 0, 1}, {2, 16, 2}, {0, 4, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(decode_worker_count(c.jobs, c.processors), c.workers) << c.jobs << " jobs, " << c.processors << " processors";
}

// Decodes straight into an open descriptor, then lets verify_server_copy judge the file, so a
// frame that is left out or lands at the wrong offset shows up.
TEST(UnpackServer, DecodesEveryFrameIntoAFreshFile) {
  TempDir dir;
  auto file = platform::create_new_executable(dir / "new");
  ASSERT_TRUE(file);
  ASSERT_TRUE(unpack_server(file->get()));
  file->reset();
  EXPECT_EQ(verify_server_copy(dir / "new"), std::nullopt);
}

// The bad job stands between two good ones. Taken from either end, the queue gives one success,
// then the failure, and leaves one good job for the second call.
TEST(DecodeServerFrames, StopsAtItsFirstErrorAndLeavesTheRestForOthers) {
  ImageCopy c;
  auto frames = c.frames();
  TempDir dir;
  auto out = platform::create_new_executable(dir / "out");
  ASSERT_TRUE(out);
  const std::uint64_t length = frames[0].unpacked + frames[1].unpacked;
  std::vector<std::uint8_t> bad(c.image.begin(), c.image.begin() + 4);  // shorter than a frame header
  FrameQueue queue;
  queue.fd = out->get();
  queue.jobs.push_back({std::span(c.image).first(frames[0].compressed), 0, frames[0].unpacked});
  // It has the same offset and length as the good job below, so the file becomes complete without
  // this one ever succeeding.
  queue.jobs.push_back({bad, frames[0].unpacked, frames[1].unpacked});
  queue.jobs.push_back({std::span(c.image).subspan(frames[0].compressed, frames[1].compressed), frames[0].unpacked,
                        frames[1].unpacked});
  auto first = decode_server_frames(queue);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "the embedded server is damaged");
  // The failed job is not put back; what remains is the job nobody has taken.
  EXPECT_EQ(queue.jobs.size(), 1u);
  // The error belongs to the earlier call and not to the queue, so another worker can carry on
  // with the same queue.
  EXPECT_TRUE(decode_server_frames(queue));
  EXPECT_TRUE(queue.jobs.empty());
  out->reset();
  EXPECT_EQ(read_file(dir / "out"), read_file(QORV_DEMO_SERVER_PATH).substr(0, length));
}

TEST(DecodeServerFrames, AFullDiskIsTheWriteErrorNotACrash) {
  ImageCopy c;
  auto frames = c.frames();
  // /dev/full opens normally but fails writes with error 28, which gives the disk-full case
  // without filling a disk. Both jobs hold undamaged frames, so decoding cannot be what fails.
  platform::UniqueFd full(open("/dev/full", O_WRONLY | O_CLOEXEC));
  if (!full) GTEST_SKIP() << "no /dev/full";
  FrameQueue queue;
  queue.fd = full.get();
  queue.jobs.push_back({std::span(c.image).first(frames[0].compressed), 0, frames[0].unpacked});
  queue.jobs.push_back({std::span(c.image).subspan(frames[0].compressed, frames[1].compressed), frames[0].unpacked,
                        frames[1].unpacked});
  auto result = decode_server_frames(queue);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No space left on device (os error 28)");
  EXPECT_EQ(queue.jobs.size(), 1u) << "the worker stops at its own first error";
}

}  // namespace
}  // namespace qorv::test
