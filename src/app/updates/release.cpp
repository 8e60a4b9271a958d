/*
 * Turns manifest text into a release to offer and picks a patch for the installed executable.
 * parse_release is strict about the release's own fields but lenient about patches: an unreadable
 * list costs the patches, not the release. Patch entries are checked for type while they are read;
 * their digest and size rules are applied later, in find_patch.
 */
#include "app/updates/release.h"

#include "app/updates/record_reader.h"
#include "app/updates/strict_json.h"

namespace qorv {

namespace {

constexpr std::string_view kInvalidManifest = "Invalid update manifest.";

// Empty text passes, so the callers check the length as well.
bool is_lower_hex(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::expected<Patch, std::string> read_patch(std::string_view text, const JsonNode& node) {
  Patch patch;
  // The callbacks write into `patch` by reference. With three fields and a minimum of three, an
  // array entry must be exactly from, sha256 and size, in that order.
  const RecordField fields[] = {
      {"from", true, [&](const JsonNode& v) { return read_text_field(text, v, patch.from); }},
      {"sha256", true, [&](const JsonNode& v) { return read_text_field(text, v, patch.sha256); }},
      {"size", true, [&](const JsonNode& v) { return read_u64_field(text, v, patch.size); }},
  };
  auto read = read_record(text, node, "Patch", fields, 3);
  if (!read) return std::unexpected(read.error());
  return patch;
}

}  // namespace

bool is_sha256_text(std::string_view text) { return text.size() == 64 && is_lower_hex(text); }

std::vector<Patch> read_patch_list(std::string_view text, const JsonNode& value) {
  std::vector<Patch> patches;
  if (value.type != JsonNode::Type::Array) return patches;
  for (const JsonNode& item : value.items) {
    auto patch = read_patch(text, item);
    // One unreadable entry drops the whole list; the manifest itself stays valid.
    if (!patch) return {};
    patches.push_back(std::move(*patch));
  }
  return patches;
}

std::expected<std::optional<Release>, std::string> parse_release(std::string_view manifest, const Build& build) {
  auto root = parse_strict_json(manifest);
  if (!root) return std::unexpected(root.error());
  Release release;
  // The order of this table is also the order of the array form, so moving an entry changes what
  // such a manifest means. "zstd" comes last and the minimum is five, which lets an array leave it
  // out.
  const RecordField fields[] = {
      {"name", true, [&](const JsonNode& v) { return read_text_field(manifest, v, release.name); }},
      {"timestamp", true, [&](const JsonNode& v) { return read_u64_field(manifest, v, release.timestamp); }},
      {"commit", true, [&](const JsonNode& v) { return read_text_field(manifest, v, release.commit); }},
      {"size", true, [&](const JsonNode& v) { return read_u64_field(manifest, v, release.size); }},
      {"sha256", true, [&](const JsonNode& v) { return read_text_field(manifest, v, release.sha256); }},
      {"zstd", false,
       [&](const JsonNode& v) -> std::optional<std::string> {
         release.zstd = read_patch_list(manifest, v);
         return std::nullopt;
       }},
  };
  auto read = read_record(manifest, *root, "Release", fields, 5);
  if (!read) return std::unexpected(read.error());

  // The name ties the manifest to this build's product line, and the size limit is inclusive. Any
  // failed check gives the same general text.
  bool valid = release.name == build.name && release.commit.size() >= 7 && release.commit.size() <= 64 &&
               is_lower_hex(release.commit) && release.timestamp != 0 && release.size >= 1 &&
               release.size <= kMaxReleaseSize && is_sha256_text(release.sha256);
  if (!valid) return std::unexpected(std::string(kInvalidManifest));

  // Both tests must pass for an offer. Against a build with timestamp 1000, a release at 1000 is
  // not newer, and one at 1001 with the same commit is the same code; both give none.
  if (release.timestamp <= build.timestamp || release.commit == build.commit) return std::nullopt;
  return release;
}

std::optional<Patch> find_patch(const Release& release, std::string_view installed_sha256) {
  if (release.zstd.empty() || release.size > kMaxPatchableReleaseSize) return std::nullopt;
  // The first fitting entry wins, not the smallest. A patch must be under nine tenths of the
  // release: for a release of 1,000,000 bytes, 899,999 passes and 900,000 does not.
  for (const Patch& patch : release.zstd) {
    // Both products stay far below 2^64 within the bounds checked first.
    if (patch.from == installed_sha256 && patch.size >= 1 && patch.size <= kMaxPatchSize &&
        patch.size * 10 < release.size * 9 && is_sha256_text(patch.sha256)) {
      return patch;
    }
  }
  return std::nullopt;
}

}  // namespace qorv
