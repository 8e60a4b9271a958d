#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "app/updates/release.h"
#include "app/updates/update_download.h"
#include "app/updates/update_error.h"
#include "platform/mapped_file.h"

namespace qorv {

// Decodes one zstd patch against the installed executable's bytes (a raw-content prefix),
// with at most a 2^27-byte window. Reads hand out the new build's bytes.
class PatchDecoder {
 public:
  static std::expected<PatchDecoder, UpdateError> create(std::string base, std::string patch);
  // The same over a mapping of the installed executable, kept until the decoder is released.
  static std::expected<PatchDecoder, UpdateError> create(platform::ReadOnlyMapping base, std::string patch);
  PatchDecoder(PatchDecoder&&) noexcept;
  ~PatchDecoder();

  // Up to out.size() decoded bytes; 0 at the end of the patch.
  std::expected<std::size_t, UpdateError> read(std::span<char> out);

 private:
  struct State;
  explicit PatchDecoder(std::unique_ptr<State> state);
  static std::expected<PatchDecoder, UpdateError> referencing(std::unique_ptr<State> state,
                                                              std::span<const std::uint8_t> base);
  std::unique_ptr<State> state_;
};

// Streams the full build into a temporary file beside `next` and renames it to `next` only when
// its size and SHA-256 are the release's; "Update size or SHA-256 mismatch." otherwise.
std::expected<void, UpdateError> write_full_build(const std::filesystem::path& next, const Release& release,
                                                  UpdateDownload download);

// The same for the decoded patch.
std::expected<void, UpdateError> write_patched_build(const std::filesystem::path& next, const Release& release,
                                                     PatchDecoder decoder);

// Decodes `patch` (verified already) against the installed executable, at most 128 MiB ("Update
// base too large." otherwise), into `next` with write_patched_build.
std::expected<void, UpdateError> apply_patch_file(const std::filesystem::path& installed, std::string patch,
                                                  const Release& release, const std::filesystem::path& next);

struct PatchContext {
  const DownloadContext& download;
  const Release& release;
  std::filesystem::path installed;  // the installed executable, the patch's base
  std::filesystem::path next;
};

// Writes `next` from the patch; false (after logging why) when the full build must be downloaded.
bool try_patch_update(const std::optional<Patch>& patch, const PatchContext& context);

}  // namespace qorv
