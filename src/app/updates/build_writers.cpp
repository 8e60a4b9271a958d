#include "app/updates/build_writers.h"

#include <zstd.h>

#include <array>

#include <fmt/format.h>

#include "desktop_log.h"
#include "app/updates/byte_digest.h"
#include "app/updates/stream_digest.h"
#include "platform/files.h"
#include "platform/flush_behind.h"
#include "platform/update_files.h"

namespace qorv {

namespace {

constexpr std::size_t kChunk = 8192;
constexpr int kMaxWindowLog = 27;

UpdateError mismatch() {
  return {UpdateError::Kind::InvalidData, "Update size or SHA-256 mismatch."};
}

// Reads `source` through a limit of the release size plus one byte into a temporary file beside
// `next`, and moves it there only when size and digest are right.
// Deletes a temporary file unless it was moved to its target.
class TempFileGuard {
 public:
  explicit TempFileGuard(std::filesystem::path path) : path_(std::move(path)) {}
  ~TempFileGuard() {
    if (!path_.empty()) platform::remove_file(path_);
  }
  void keep() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

template <typename Source>
std::expected<void, UpdateError> write_verified_build(const std::filesystem::path& next, const Release& release,
                                                      Source&& read) {
  auto temp = platform::create_temp_file(next.parent_path());
  if (!temp) return std::unexpected(UpdateError::from_sys(temp.error()));
  TempFileGuard guard(temp->path);
  // The digest is of the bytes as they are written: reading the file back after the flush would
  // be served from the same pages in memory, so it would check nothing more.
  StreamDigest digest;
  platform::FlushBehind flush_behind(temp->fd.get());
  const std::uint64_t limit = release.size + 1;
  std::uint64_t written = 0;
  while (written < limit) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, limit - written));
    std::span<char> chunk = digest.space(want);
    auto n = read(chunk);
    if (!n) {
      if (n.error().kind == UpdateError::Kind::Interrupted) continue;
      return std::unexpected(n.error());
    }
    if (*n == 0) break;
    auto wrote = platform::write_all(temp->fd.get(), std::string_view(chunk.data(), *n));
    if (!wrote) return std::unexpected(UpdateError::from_sys(wrote.error()));
    digest.commit(*n);
    written += *n;
    // Flushing while the rest is still being produced keeps the final flush short.
    flush_behind.written(written);
  }
  if (auto flushed = flush_behind.finish(); !flushed) return std::unexpected(UpdateError::from_sys(flushed.error()));
  if (auto synced = platform::sync_file(temp->fd.get()); !synced) {
    return std::unexpected(UpdateError::from_sys(synced.error()));
  }
  if (written != release.size) return std::unexpected(mismatch());
  if (digest.finish() != release.sha256) return std::unexpected(mismatch());
  if (auto renamed = platform::rename_file(temp->path, next); !renamed) {
    return std::unexpected(UpdateError::from_sys(renamed.error()));
  }
  guard.keep();
  temp->fd.reset();
  // The rename is made durable; a failure here leaves a complete, verified `next`.
  platform::sync_folder(next.parent_path());
  return {};
}


UpdateError zstd_error(std::size_t code) {
  return UpdateError::other(fmt::format("zstd: {}", ZSTD_getErrorName(code)));
}

// The installed executable, mapped rather than copied: its pages are already in memory (it is
// running), and as the running executable it cannot be written to or cut short meanwhile.
std::expected<platform::ReadOnlyMapping, UpdateError> map_installed(const std::filesystem::path& installed) {
  auto fd = platform::open_for_reading(installed);
  if (!fd) return std::unexpected(UpdateError::from_sys(fd.error()));
  auto size = platform::file_length(fd->get());
  if (!size) return std::unexpected(UpdateError::from_sys(size.error()));
  if (*size > kMaxPatchableReleaseSize) return std::unexpected(UpdateError::other("Update base too large."));
  auto mapping = platform::map_for_reading(fd->get(), *size);
  if (!mapping) return std::unexpected(UpdateError::from_sys(mapping.error()));
  return std::move(*mapping);
}

std::expected<std::string, UpdateError> read_patch(const DownloadContext& context, const Release& release,
                                                   const Patch& patch) {
  auto download = open_update_download(context, patch_file(release, patch));
  if (!download) return std::unexpected(download.error());
  // Bounded by the patch size (at most 64 MiB by find_patch) plus one byte.
  const std::uint64_t limit = patch.size + 1;
  std::string bytes;
  std::array<char, 65536> buffer;
  while (bytes.size() < limit) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), limit - bytes.size()));
    auto n = read_update_download(*download, std::span<char>(buffer.data(), want));
    if (!n) {
      if (n.error().kind == UpdateError::Kind::Interrupted) continue;
      return std::unexpected(n.error());
    }
    if (*n == 0) break;
    bytes.append(buffer.data(), *n);
  }
  if (bytes.size() != patch.size || sha256_of_bytes(bytes) != patch.sha256) {
    return std::unexpected(UpdateError::other("Update patch size or SHA-256 mismatch."));
  }
  return bytes;
}

}  // namespace

struct PatchDecoder::State {
  ZSTD_DCtx* context = nullptr;
  // One of the two holds the base that the context references as the frame's prefix.
  std::string base;
  platform::ReadOnlyMapping mapped_base;
  std::string patch;
  ZSTD_inBuffer input{};
  bool frame_done = false;
  ~State() { ZSTD_freeDCtx(context); }
};

PatchDecoder::PatchDecoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
PatchDecoder::PatchDecoder(PatchDecoder&&) noexcept = default;
PatchDecoder::~PatchDecoder() = default;

std::expected<PatchDecoder, UpdateError> PatchDecoder::create(std::string base, std::string patch) {
  auto state = std::make_unique<State>();
  state->base = std::move(base);
  state->patch = std::move(patch);
  const auto bytes = std::as_bytes(std::span(state->base));
  return referencing(std::move(state), {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

std::expected<PatchDecoder, UpdateError> PatchDecoder::create(platform::ReadOnlyMapping base, std::string patch) {
  auto state = std::make_unique<State>();
  state->mapped_base = std::move(base);
  state->patch = std::move(patch);
  const auto bytes = state->mapped_base.bytes();
  return referencing(std::move(state), bytes);
}

std::expected<PatchDecoder, UpdateError> PatchDecoder::referencing(std::unique_ptr<State> state,
                                                                   std::span<const std::uint8_t> base) {
  state->context = ZSTD_createDCtx();
  if (state->context == nullptr) return std::unexpected(UpdateError::other("zstd: cannot create a decoder"));
  std::size_t rc = ZSTD_DCtx_setParameter(state->context, ZSTD_d_windowLogMax, kMaxWindowLog);
  if (ZSTD_isError(rc)) return std::unexpected(zstd_error(rc));
  rc = ZSTD_DCtx_refPrefix(state->context, base.data(), base.size());
  if (ZSTD_isError(rc)) return std::unexpected(zstd_error(rc));
  state->input = ZSTD_inBuffer{state->patch.data(), state->patch.size(), 0};
  return PatchDecoder(std::move(state));
}

std::expected<std::size_t, UpdateError> PatchDecoder::read(std::span<char> out) {
  State& s = *state_;
  ZSTD_outBuffer output{out.data(), out.size(), 0};
  while (output.pos == 0 && !s.frame_done) {
    std::size_t before = s.input.pos;
    std::size_t rc = ZSTD_decompressStream(s.context, &output, &s.input);
    if (ZSTD_isError(rc)) return std::unexpected(zstd_error(rc));
    if (rc == 0) {
      // The patch is one frame; bytes after it are not part of the build.
      if (s.input.pos != s.input.size) return std::unexpected(UpdateError::other("zstd: data after the patch's frame"));
      s.frame_done = true;
    } else if (output.pos == 0 && s.input.pos == before && s.input.pos == s.input.size) {
      return std::unexpected(UpdateError::other("zstd: the patch ends inside its frame"));
    }
  }
  return output.pos;
}

std::expected<void, UpdateError> write_full_build(const std::filesystem::path& next, const Release& release,
                                                  UpdateDownload download) {
  return write_verified_build(next, release, [&](std::span<char> out) { return read_update_download(download, out); });
}

std::expected<void, UpdateError> write_patched_build(const std::filesystem::path& next, const Release& release,
                                                     PatchDecoder decoder) {
  std::optional<PatchDecoder> owned(std::move(decoder));
  return write_verified_build(next, release, [&](std::span<char> out) -> std::expected<std::size_t, UpdateError> {
    auto n = owned->read(out);
    // The decoder (and the base it references) goes as soon as its output has ended.
    if (n && *n == 0) owned.reset();
    return n;
  });
}

std::expected<void, UpdateError> apply_patch_file(const std::filesystem::path& installed, std::string patch,
                                                  const Release& release, const std::filesystem::path& next) {
  auto base = map_installed(installed);
  if (!base) return std::unexpected(base.error());
  auto decoder = PatchDecoder::create(std::move(*base), std::move(patch));
  if (!decoder) return std::unexpected(decoder.error());
  return write_patched_build(next, release, std::move(*decoder));
}

bool try_patch_update(const std::optional<Patch>& patch, const PatchContext& context) {
  if (!patch) return false;
  auto result = [&]() -> std::expected<void, UpdateError> {
    auto bytes = read_patch(context.download, context.release, *patch);
    if (!bytes) return std::unexpected(bytes.error());
    return apply_patch_file(context.installed, std::move(*bytes), context.release, context.next);
  }();
  if (!result) {
    log(fmt::format("Update patch failed, downloading full build: {}", result.error().text));
    return false;
  }
  return true;
}

}  // namespace qorv
