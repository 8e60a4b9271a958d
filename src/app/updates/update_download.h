#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "app/updates/build_record.h"
#include "app/updates/release.h"
#include "app/updates/update_error.h"
#include "app/updates/update_fetch.h"
#include "app/updates/update_transfers.h"

namespace qorv {

// Sends an event with a JSON payload to the page; failures are the emitter's own business.
using UpdateEventEmitter = std::function<void(std::string_view event, const std::string& payload)>;

inline constexpr std::string_view kUpdateProgressEvent = "qorv:update-progress";

// What a staging step hands to the downloads: which transfer it belongs to, what is installed,
// how to tell the page, and where the feed is.
struct DownloadContext {
  const UpdateTransfers& transfers;
  std::uint32_t transfer = 0;
  const Release& release;
  UpdateEventEmitter emit;
  const Build& build;
  FetchOptions fetch;
};

// One update file being received. Reads stop as soon as its transfer is no longer current.
struct UpdateDownload {
  const UpdateTransfers* transfers = nullptr;
  UpdateEventEmitter emit;
  UpdateBody body;
  std::uint64_t received = 0;
  std::uint64_t total = 0;          // expected size, for progress only
  std::uint64_t last_reported = 0;  // `received` at the last progress event; 0: none yet
  std::uint32_t transfer = 0;
};

// Requests "{origin}/updates/{file}" (no overall time-out) for a current transfer.
std::expected<UpdateDownload, UpdateError> open_update_download(const DownloadContext& context,
                                                                std::string_view file);

// One read of the body; 0 at its end. Sends progress for the first data, every 256 KiB and
// when the expected total is reached.
std::expected<std::size_t, UpdateError> read_update_download(UpdateDownload& download, std::span<char> out);

// {"received":…,"total":…}
std::string progress_payload(std::uint64_t received, std::uint64_t total);

// Paths of the update files relative to the feed's "updates" folder.
std::string full_build_file(const Release& release);
std::string patch_file(const Release& release, const Patch& patch);

}  // namespace qorv
