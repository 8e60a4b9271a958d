#pragma once

#include <cstdint>
#include <expected>
#include <memory>

#include "platform/sys_error.h"

namespace qorv::platform {

// Flushes a file that is being written to disk on a thread of its own, one step behind the
// writer, so that the flush at the end (sync_file) only has the last step left to wait for:
// a device's own write cache is emptied while the writer still waits for more bytes, instead of
// all at once at the end. The thread starts with the first step. The file must stay open until
// the FlushBehind is finished or gone. Move-only; used by one writing thread.
class FlushBehind {
 public:
  explicit FlushBehind(int fd, std::uint64_t step = std::uint64_t{8} << 20);
  ~FlushBehind();  // stops the thread without a last flush, waiting for one under way
  FlushBehind(FlushBehind&&) noexcept;
  FlushBehind& operator=(FlushBehind&&) noexcept;
  FlushBehind(const FlushBehind&) = delete;
  FlushBehind& operator=(const FlushBehind&) = delete;

  // The writer has written `total` bytes so far. Never waits for a flush.
  void written(std::uint64_t total);

  // Stops the thread, after the flush of what was last reported, and tells the first failure of
  // its flushes. A failure must not be lost: the system reports a write-back error once per open
  // file, so a later sync_file of the same file would succeed without the bytes on disk.
  std::expected<void, SysError> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qorv::platform
