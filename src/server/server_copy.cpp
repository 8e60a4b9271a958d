#include "server/server_copy.h"

#include <cerrno>
#include <exception>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <zstd.h>

#include "desktop_log.h"
#include "file_helpers.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/lock_file.h"
#include "platform/mapped_file.h"
#include "platform/private_folders.h"
#include "platform/update_files.h"
#include "text.h"

namespace qorv {

namespace fs = std::filesystem;

namespace {

constexpr unsigned max_decode_workers = 8;
// Stored lowest byte first, so a frame starts with the bytes 28 B5 2F FD.
constexpr std::uint32_t zstd_magic = 0xFD2FB528;
constexpr std::uint8_t content_checksum_flag = 0x04;
constexpr auto abandoned_after = std::chrono::seconds(600);
constexpr std::string_view copy_prefix = "quorvane-server-";

// Lies in the copy's own folder, so the later rename stays within one file system. The leading "."
// and the ".tmp" ending are part of what remove_stale_server_copies looks for; the process id and
// the time keep concurrent writers apart.
fs::path temporary_path_for(const fs::path& copy) {
  auto folder = copy.has_parent_path() ? copy.parent_path() : fs::path(".");
  return folder / fmt::format(".{}.{}-{}.tmp", copy.filename().string(), platform::process_id(),
                              platform::wall_clock_nanos());
}

// Needs the four magic bytes and the descriptor byte after them. A frame without a content
// checksum is refused, since zstd could then not notice every damaged byte. The top byte is cast
// before its shift because a set high bit would not fit a signed int.
bool frame_header_ok(std::span<const std::uint8_t> source) {
  if (source.size() < 5) return false;
  std::uint32_t magic = source[0] | source[1] << 8 | source[2] << 16 | static_cast<std::uint32_t>(source[3]) << 24;
  return magic == zstd_magic && (source[4] & content_checksum_flag) != 0;
}

// Runs decode_server_frames on a started thread; an escaping exception counts as damage.
void decode_on_thread(FrameQueue& queue, std::expected<void, std::string>& result) {
  // An exception leaving a thread's function would end the whole process.
  try {
    result = decode_server_frames(queue);
  } catch (...) {
    result = std::unexpected(std::string(damaged_image_text));
  }
}

std::string unopened_copy_reason(const platform::SysError& error) {
  if (error.code == ENOENT) return "no copy yet";
  return fmt::format("the copy cannot be read: {}", error.text());
}

// Returns the reason why the copy cannot be used, or nothing when it matches. The length is
// compared first because that is cheap, while the digest reads the whole file.
std::optional<std::string> verify_open_copy(int fd, const EmbeddedServer& server) {
  auto length = platform::file_length(fd);
  if (!length) return fmt::format("the copy cannot be read: {}", length.error().text());
  if (*length != server.size) return fmt::format("the copy has {} bytes instead of {}", *length, server.size);
  auto digest = sha256_file(fd);
  if (!digest) return digest.error().text();
  if (*digest != server.digest) return "the copy differs from the embedded server";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> verify_server_copy(const fs::path& path, const EmbeddedServer& server) {
  auto file = platform::open_for_reading(path);
  if (!file) return unopened_copy_reason(file.error());
  return verify_open_copy(file->get(), server);
}

// Locks first and then verifies through the same descriptor, so the file that was checked is the
// file that is held, even if `path` comes to name another one meanwhile. The lock lasts as long as
// the returned descriptor stays open.
std::expected<std::shared_ptr<const platform::UniqueFd>, std::string> verify_and_hold_server_copy(
    const fs::path& path, const EmbeddedServer& server) {
  auto file = platform::open_with_shared_lock(path);
  if (!file) return std::unexpected(unopened_copy_reason(file.error()));
  if (auto reason = verify_open_copy(file->get(), server)) return std::unexpected(*reason);
  return std::make_shared<const platform::UniqueFd>(std::move(*file));
}

// Unpacks under a temporary name and renames only after success, so an unpack that breaks off
// leaves no partial file at `path`.
std::expected<std::shared_ptr<const platform::UniqueFd>, std::string> write_server_copy(
    const fs::path& path, const EmbeddedServer& server) {
  const auto temporary = temporary_path_for(path);
  auto file = platform::create_new_executable(temporary);
  if (!file) return std::unexpected(file.error().text());
  // The hold is a descriptor for reading: a program cannot be started from a file that is open
  // for writing anywhere. It keeps the file, under both of its names, from every clean-up.
  auto held = platform::open_with_shared_lock(temporary);
  // Starts out as success; each later step runs only while it still is one, and the first error is
  // the one returned.
  std::expected<void, std::string> result;
  if (!held) result = std::unexpected(held.error().text());
  if (result) result = unpack_server(file->get(), server);
  file->reset();  // closed whether or not the unpack succeeded
  if (result) {
    if (auto moved = rename_with_retries(temporary, path); !moved) result = std::unexpected(moved.error().text());
  }
  if (!result) {
    (void)platform::remove_file(temporary);
    return std::unexpected(result.error());
  }
  return std::make_shared<const platform::UniqueFd>(std::move(*held));
}

// The calling thread counts as a worker. 16 processors and 20 jobs give 8, 4 processors and 3 jobs
// give 3, an unknown processor count (0) gives 1, and no jobs give 0.
unsigned decode_worker_count(std::size_t jobs, unsigned processors) {
  unsigned workers = processors == 0 ? 1 : std::min(processors, max_decode_workers);
  return static_cast<unsigned>(std::min<std::size_t>(workers, jobs));
}

std::expected<void, std::string> unpack_server(int fd, const EmbeddedServer& server) {
  if (auto reserved = platform::reserve_file(fd, server.size); !reserved) return std::unexpected(reserved.error().text());
  auto length = platform::file_length(fd);
  if (!length) return std::unexpected(length.error().text());

  // Cut the image and the file into one job per frame; the table must account for both exactly.
  FrameQueue queue;
  queue.fd = fd;
  std::span<const std::uint8_t> compressed_left = server.image;
  std::uint64_t file_left = *length;
  for (const auto& frame : read_frame_table(server.frame_table)) {
    // Must come before the cuts below: taking more than the span holds is undefined, and the
    // unsigned `file_left` would wrap around.
    if (frame.compressed > compressed_left.size() || frame.unpacked > file_left)
      return std::unexpected(std::string(damaged_image_text));
    // The offset is what earlier frames have used up: in a file of 100 bytes, frames of 60 and 40
    // go to offsets 0 and 60.
    queue.jobs.push_back({compressed_left.first(frame.compressed), *length - file_left, frame.unpacked});
    compressed_left = compressed_left.subspan(frame.compressed);
    file_left -= frame.unpacked;
  }
  if (!compressed_left.empty() || file_left != 0) return std::unexpected(std::string(damaged_image_text));

  const unsigned workers = decode_worker_count(queue.jobs.size(), std::thread::hardware_concurrency());
  // One result for each extra thread, as this thread keeps its own. The vector has its full size
  // before a thread starts, because the threads hold references into it; the test for 0 keeps the
  // subtraction from wrapping.
  std::vector<std::expected<void, std::string>> results(workers > 0 ? workers - 1 : 0);
  std::vector<std::thread> threads;
  for (auto& result : results) {
    try {
      threads.emplace_back(decode_on_thread, std::ref(queue), std::ref(result));
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the ones started and this thread take every job
    }
  }
  // Taking jobs here as well empties the queue even when no thread could be started.
  std::expected<void, std::string> own = decode_server_frames(queue);
  // All threads are joined before any return: they use the queue and the results on this stack,
  // and destroying a joinable thread ends the process.
  for (auto& thread : threads) thread.join();
  if (!own) return own;
  for (std::size_t i = 0; i < threads.size(); ++i)
    if (!results[i]) return results[i];
  return {};
}

// Takes jobs until the queue is empty, so several threads can call it on one queue. An error ends
// only this caller's loop; the others carry on with the remaining jobs.
std::expected<void, std::string> decode_server_frames(FrameQueue& queue) {
  // Decoding into this thread's own buffer, kept from frame to frame, and writing it out with
  // one positioned write touches each page of the copy once, in the kernel; a full disk is then
  // a write error rather than a fault in a mapping.
  std::unique_ptr<std::uint8_t[]> buffer;
  std::size_t capacity = 0;
  for (;;) {
    FrameJob job;
    {
      // Held only while a job is taken, so that decoding runs in parallel.
      std::lock_guard guard(queue.lock);
      if (queue.jobs.empty()) return {};
      job = queue.jobs.front();
      queue.jobs.pop_front();
    }
    if (!frame_header_ok(job.source)) return std::unexpected(std::string(damaged_image_text));
    if (job.length > std::numeric_limits<std::size_t>::max()) return std::unexpected(std::string(damaged_image_text));
    const auto length = static_cast<std::size_t>(job.length);
    // The buffer only grows: frames of 4, 2 and 6 MiB allocate twice. It is left uninitialised,
    // since the decoder fills it.
    if (length > capacity) {
      buffer = std::make_unique_for_overwrite<std::uint8_t[]>(length);
      capacity = length;
    }
    ZSTD_DCtx* context = ZSTD_createDCtx();
    if (!context) return std::unexpected(std::string(damaged_image_text));
    std::size_t decoded = ZSTD_decompressDCtx(context, buffer.get(), length, job.source.data(), job.source.size());
    ZSTD_freeDCtx(context);
    // The output space is exactly `length`, so a longer frame is a zstd error and a shorter one
    // fails the comparison.
    if (ZSTD_isError(decoded) || decoded != length) return std::unexpected(std::string(damaged_image_text));
    const std::span<const std::uint8_t> decoded_bytes(buffer.get(), length);
    // Lets one thread write at a time. It is released at the end of each round, before the queue
    // lock is taken again, so the two locks are not held together.
    std::unique_lock writing(queue.write_lock);
    if (auto written = platform::write_all_at(queue.fd, decoded_bytes, job.offset); !written)
      return std::unexpected(written.error().text());
  }
}

void remove_stale_server_copies(const fs::path& folder, const EmbeddedServer& server) {
  const std::string copy_name = server_copy_name(server);
  std::error_code ec;
  fs::directory_iterator entries(folder, ec);
  if (ec) return;
  const auto now = fs::file_time_type::clock::now();
  for (auto it = entries; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const std::string name = it->path().filename().string();
    if (!is_valid_utf8(name)) continue;
    // The current copy is spared by its name, other copies only by a lock on them: age does not
    // count here.
    bool old_copy = name.starts_with(copy_prefix) && name != copy_name;
    bool temporary = name.starts_with(".") && std::string_view(name).substr(1).starts_with(copy_prefix) &&
                     name.ends_with(".tmp");
    if (!old_copy && !temporary) continue;
    // Looks at the entry itself rather than at a link's target.
    auto status = it->symlink_status(ec);
    if (ec || fs::is_directory(status) || fs::is_symlink(status)) continue;
    if (temporary) {
      // A recent temporary file may belong to a process that is still unpacking: at 600 seconds it
      // stays, at 601 it may go.
      auto written = it->last_write_time(ec);
      if (ec || now - written <= abandoned_after) continue;  // a future time gives a negative age
    }
    (void)platform::remove_unless_locked(it->path());
  }
}

UnpackResult ensure_server_copy(CopyFolderChannel::Receiver copy_folder, const EmbeddedServer& server) {
  auto folder = copy_folder.receive();
  if (!folder) return std::unexpected(std::string("Quorvane has no data folder to unpack its server into."));
  const fs::path copy = *folder / server_copy_name(server);
  auto hold = verify_and_hold_server_copy(copy, server);
  if (!hold) {
    log(fmt::format("unpacking the server to {}: {}", display_text(copy), hold.error()));
    if (auto made = platform::create_private_folders(*folder); !made)
      return std::unexpected(fmt::format("Could not unpack the Quorvane server: {}", made.error().text()));
    hold = write_server_copy(copy, server);
    if (!hold) return std::unexpected(fmt::format("Could not unpack the Quorvane server: {}", hold.error()));
  }
  mark_startup("decode done");
  try {
    // The thread is never joined: it keeps its own copy of the descriptor.
    std::thread([folder = *folder, server] {
      try {
        remove_stale_server_copies(folder, server);
      } catch (...) {
        // The clean-up is best effort; the next start tries again.
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread the old copies simply stay until a later start.
  }
  return ServerCopy{copy, true, std::move(*hold)};
}

UnpackThread start_unpack_thread(CopyFolderChannel::Receiver copy_folder, const EmbeddedServer& server) {
  UnpackThread unpack;
  // Shared with the thread, so its address holds when the UnpackThread is moved. It stays empty
  // until ensure_server_copy has returned.
  unpack.result = std::make_shared<std::optional<UnpackResult>>();
  try {
    unpack.thread = std::thread([copy_folder = std::move(copy_folder), result = unpack.result, server]() mutable {
      try {
        *result = ensure_server_copy(std::move(copy_folder), server);
      } catch (...) {
        // Leaves the result empty: the join reports an abnormal end.
      }
    });
  } catch (const std::system_error&) {
    // Not started: the join reports it like an abnormal end.
  }
  return unpack;
}

UnpackThread start_unpack_thread(CopyFolderChannel::Receiver copy_folder) {
  return start_unpack_thread(std::move(copy_folder), embedded_server());
}

// Joining first makes the thread's result visible and complete before it is read. The result is
// moved out and cleared, so a second call reports a failure.
UnpackResult join_unpack_thread(UnpackThread& thread) {
  if (thread.thread.joinable()) thread.thread.join();
  if (thread.result && thread.result->has_value()) {
    UnpackResult result = std::move(**thread.result);
    thread.result->reset();
    return result;
  }
  return std::unexpected(std::string("The Quorvane server could not be unpacked."));
}

}  // namespace qorv
