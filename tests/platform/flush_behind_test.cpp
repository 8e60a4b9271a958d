/*
 * Exercises FlushBehind from both sides: on a pipe a failed flush has to surface in finish(), and
 * on a real temporary file nothing may fail. The writer passes running totals, not piece sizes, to
 * written(), and calls finish() last.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <gtest/gtest.h>

#include "platform/flush_behind.h"
#include "platform/update_files.h"
#include "support/temp_dir.h"

namespace qorv::platform {
namespace {

constexpr std::uint64_t kStep = 4096;

// A pipe cannot be flushed (EINVAL), so a flush behind the writer fails wherever one is made.
struct UnflushablePipe {
  int ends[2] = {-1, -1};
  UnflushablePipe() { EXPECT_EQ(::pipe(ends), 0); }
  ~UnflushablePipe() {
    ::close(ends[0]);
    ::close(ends[1]);
  }
};

TEST(FlushBehind, AFailedFlushIsReportedByFinishOnlyWhereOneWasDue) {
  struct Case {
    std::uint64_t written;
    bool fails;
  };
  for (const Case c : {Case{0, false}, Case{kStep - 1, false}, Case{kStep, true}, Case{5 * kStep + 7, true}}) {
    UnflushablePipe pipe;
    FlushBehind flush(pipe.ends[1], kStep);
    // The totals run 1, 1025, 2049, 3073, so the case of 4096 reaches the step only by the call
    // after the loop, and 4095 stays one byte short.
    for (std::uint64_t total = 1; total <= c.written; total += 1024) flush.written(total);
    flush.written(c.written);
    auto finished = flush.finish();
    EXPECT_EQ(!finished, c.fails) << "after " << c.written << " bytes";
    if (!finished) {
      EXPECT_EQ(finished.error().code, EINVAL);
    }
  }
}

TEST(FlushBehind, AFileFlushedBehindItsWriterFinishesCleanly) {
  test::TempDir dir;
  auto file = create_temp_file(dir.path());
  ASSERT_TRUE(file);
  FlushBehind flush(file->fd.get(), kStep);
  const std::string piece(1000, 'x');
  std::uint64_t total = 0;
  // The 200 pieces make 200000 bytes, past 48 steps, and no total is a multiple of 4096.
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(::write(file->fd.get(), piece.data(), piece.size()), ssize_t(piece.size()));
    total += piece.size();
    flush.written(total);
  }
  EXPECT_TRUE(flush.finish());
  EXPECT_TRUE(sync_file(file->fd.get()));
}

}  // namespace
}  // namespace qorv::platform
