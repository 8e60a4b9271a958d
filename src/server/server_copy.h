#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "server/server_image.h"
#include "server/unpack_thread.h"

// The server copy: the embedded server unpacked into an executable file in the copy folder
// ("cache/server" in the data folder), checked against the image's digest at every start.
// Every function takes the image to work with; by default the one this program carries. The
// bytes of an image passed in must outlive the threads started with it.
namespace qorv {

// The text of every failure that comes from the image itself rather than from the system.
inline constexpr const char* damaged_image_text = "the embedded server is damaged";

// Nothing when the file at `path` is a good copy of the image, otherwise the reason:
// "no copy yet", "the copy cannot be read: {}", "the copy has {} bytes instead of {}", a read
// error's text, or "the copy differs from the embedded server".
std::optional<std::string> verify_server_copy(const std::filesystem::path& path,
                                              const EmbeddedServer& server = embedded_server());

// The same check for a program about to run the copy: the copy it checked, open with the shared
// lock that keeps every clean-up from removing it (ServerCopy::hold), or the reason.
std::expected<std::shared_ptr<const platform::UniqueFd>, std::string> verify_and_hold_server_copy(
    const std::filesystem::path& path, const EmbeddedServer& server = embedded_server());

// Writes a fresh copy at `path` through a new temporary file beside it, moved into place only
// when complete, and holds it as verify_and_hold_server_copy does (the temporary file is held
// from its creation). The error is the failing step's text; the temporary file is then removed.
std::expected<std::shared_ptr<const platform::UniqueFd>, std::string> write_server_copy(
    const std::filesystem::path& path, const EmbeddedServer& server = embedded_server());

// Writes the unpacked image into `fd`, a file just created and open for reading and writing:
// reserves its blocks and decodes the frames on up to 8 threads, each writing its frames at their
// places in the file.
std::expected<void, std::string> unpack_server(int fd, const EmbeddedServer& server = embedded_server());

// One frame to decode: its bytes in the image and its range of the copy.
struct FrameJob {
  std::span<const std::uint8_t> source;
  std::uint64_t offset = 0;  // where the frame's content begins in the copy
  std::uint64_t length = 0;  // the frame's content length
};

struct FrameQueue {
  int fd = -1;  // the copy that every job's range lies in
  std::mutex lock;
  std::deque<FrameJob> jobs;
  // Held for each write into `fd`: writes into one file take turns in the kernel anyway, and a
  // worker waiting here sleeps where one waiting on the kernel's lock would spin.
  std::mutex write_lock;
};

// Takes jobs from the queue and decodes each into a buffer of this thread's, written to its range
// of the copy, until the queue is empty; stops at its own first error ("the embedded server is
// damaged", or the text of a failed write).
std::expected<void, std::string> decode_server_frames(FrameQueue& queue);

// How many threads decode `jobs` frames when the system reports `processors` logical
// processors (0: unknown): at most 8, at least 1, never more than the jobs.
unsigned decode_worker_count(std::size_t jobs, unsigned processors);

// Removes other builds' copies and temporary files abandoned for more than 600 seconds from the
// copy folder; folders, symbolic links and files that some program holds stay. Failures are
// ignored.
void remove_stale_server_copies(const std::filesystem::path& folder,
                                const EmbeddedServer& server = embedded_server());

// The server-unpack thread's body: waits for the copy folder, verifies the copy there or writes
// a fresh one, marks "decode done" and starts the clean-up thread.
UnpackResult ensure_server_copy(CopyFolderChannel::Receiver copy_folder,
                                const EmbeddedServer& server = embedded_server());

// The same thread, for a given image.
UnpackThread start_unpack_thread(CopyFolderChannel::Receiver copy_folder, const EmbeddedServer& server);

}  // namespace qorv
