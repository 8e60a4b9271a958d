/*
 * Puts on an HttpsFeed what an updater would fetch: a signed JSON manifest and the whole build
 * under its digest. A test makes patches with zstd_patch, but publish_build only lists them in the
 * manifest; their bytes have to be served separately.
 */
#include "support/feed_builds.h"

#include <zstd.h>

#include <fmt/format.h>

namespace qorv::test {

std::string zstd_patch(const std::string& from, const std::string& to) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  // As `zstd --patch-from`: the window covers the old build, long-distance matching finds it.
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, 27);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_enableLongDistanceMatching, 1);
  // The prefix is referenced, not copied, and applies to the next frame only, so `from` must stay
  // unchanged until ZSTD_compress2 returns.
  ZSTD_CCtx_refPrefix(cctx, from.data(), from.size());
  std::string out(ZSTD_compressBound(to.size()), '\0');
  const size_t size = ZSTD_compress2(cctx, out.data(), out.size(), to.data(), to.size());
  ZSTD_freeCCtx(cctx);
  // A failed compression gives an empty string, which no valid frame is.
  out.resize(ZSTD_isError(size) ? 0 : size);
  return out;
}

std::string full_build_path(const std::string& build) {
  return "/updates/" + sha256_hex_of(build) + "/" + kFeedName;
}

void publish_build(HttpsFeed& feed, const TestSigner& signer, std::uint64_t timestamp, const std::string& commit,
                   const std::string& build, const std::string& patches) {
  const std::string manifest = fmt::format(
      "{{\"name\":\"{}\",\"timestamp\":{},\"commit\":\"{}\",\"size\":{},\"sha256\":\"{}\",\"zstd\":[{}]}}",
      kFeedName, timestamp, commit, build.size(), sha256_hex_of(build), patches);
  // The signature covers these exact bytes, so the manifest must not be formatted again between
  // signing and serving.
  publish_manifest(feed, kFeedName, manifest, signer.sign(manifest));
  feed.serve(full_build_path(build), build);
}

std::vector<std::filesystem::path> previous_version_folders(const std::filesystem::path& app_folder) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(app_folder))
    if (entry.path().filename().string().starts_with("quorvane-previous-")) found.push_back(entry.path());
  return found;
}

}  // namespace qorv::test
