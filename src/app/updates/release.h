#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/updates/build_record.h"

namespace qorv {

struct JsonNode;

// One zstd patch on the feed that turns an earlier build (`from`) into the release.
struct Patch {
  std::string from;    // SHA-256 of the executable the patch applies to
  std::string sha256;  // SHA-256 of the patch file; also its folder on the feed
  std::uint64_t size = 0;
};

// The feed's manifest of its newest build.
struct Release {
  std::string name;
  std::uint64_t timestamp = 0;
  std::string commit;
  std::uint64_t size = 0;  // bytes of the full executable
  std::string sha256;      // SHA-256 of the full executable
  std::vector<Patch> zstd;
};

inline constexpr std::uint64_t kMaxReleaseSize = 512ull * 1024 * 1024;
inline constexpr std::uint64_t kMaxPatchableReleaseSize = 128ull * 1024 * 1024;
inline constexpr std::uint64_t kMaxPatchSize = 64ull * 1024 * 1024;

// Reads a manifest whose signature has been verified and checks it against the build: a
// failure text, none when nothing newer is offered, or the release.
std::expected<std::optional<Release>, std::string> parse_release(std::string_view manifest, const Build& build);

// The patches of a `zstd` value: an empty list for anything but an array of readable patches.
std::vector<Patch> read_patch_list(std::string_view text, const JsonNode& value);

// The first patch that turns the executable with digest `installed_sha256` into the release
// and is worth downloading, or none (then the full build is downloaded).
std::optional<Patch> find_patch(const Release& release, std::string_view installed_sha256);

// True for exactly 64 lower-case hexadecimal digits.
bool is_sha256_text(std::string_view text);

}  // namespace qorv
