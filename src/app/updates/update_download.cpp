/*
 * Receives one update file from the feed and reports progress while it arrives. A caller opens the
 * download, then reads until it gets 0; both steps first ask whether the transfer is still
 * current, so a cancelled one ends at the next call.
 */
#include "app/updates/update_download.h"

#include <fmt/format.h>

namespace qorv {

std::string progress_payload(std::uint64_t received, std::uint64_t total) {
  return fmt::format("{{\"received\":{},\"total\":{}}}", received, total);
}

std::string full_build_file(const Release& release) { return fmt::format("{}/{}", release.sha256, release.name); }

std::string patch_file(const Release& release, const Patch& patch) {
  return fmt::format("{}/{}.zst", patch.sha256, release.name);
}

std::expected<UpdateDownload, UpdateError> open_update_download(const DownloadContext& context,
                                                                std::string_view file) {
  if (!context.transfers.is_current(context.transfer)) return std::unexpected(UpdateError::other(cancelled_error()));
  std::uint64_t total = context.release.size;
  // File paths begin with a digest, so a patch is recognised by its own; a path matching no patch
  // keeps the full build's size.
  for (const Patch& patch : context.release.zstd) {
    if (file.starts_with(patch.sha256)) {
      total = patch.size;
      break;
    }
  }
  auto body = fetch_update_url(fmt::format("{}/updates/{}", context.build.origin, file), false, context.fetch);
  if (!body) return std::unexpected(UpdateError::other(body.error()));
  return UpdateDownload{
      .transfers = &context.transfers,
      .emit = context.emit,
      .body = std::move(*body),
      .received = 0,
      .total = total,
      .last_reported = 0,
      .transfer = context.transfer,
  };
}

std::expected<std::size_t, UpdateError> read_update_download(UpdateDownload& download, std::span<char> out) {
  if (!download.transfers->is_current(download.transfer)) {
    return std::unexpected(UpdateError::other(cancelled_error()));
  }
  auto n = download.body.read(out);
  if (!n) return std::unexpected(UpdateError::other(n.error()));
  if (*n == 0) return 0;
  download.received += *n;
  constexpr std::uint64_t kProgressStep = 262143;
  // The strict comparison makes the step 262144 bytes: after a report at 16384, the next is due at
  // 278528. Once the total is reached, each further read that brings data reports as well.
  bool report = download.received - download.last_reported > kProgressStep || download.last_reported == 0 ||
                download.received >= download.total;
  if (report) {
    if (download.emit) {
      try {
        download.emit(kUpdateProgressEvent, progress_payload(download.received, download.total));
      } catch (...) {
        // Progress is advisory: a page that cannot be told does not stop the download.
      }
    }
    // Moves on even if there is no emitter or it threw, so a lost event is not retried at the next
    // read.
    download.last_reported = download.received;
  }
  return *n;
}

}  // namespace qorv
