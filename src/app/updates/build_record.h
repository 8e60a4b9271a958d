#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qorv {

// The identity of this build, compiled in as one JSON record.
struct Build {
  std::string origin;     // the update feed's HTTPS origin, no path, no trailing slash
  std::string name;       // this product's executable on the feed
  std::string commit;     // short source revision
  std::uint64_t timestamp = 0;  // build time in Unix seconds; 0: no update feed
  std::optional<std::array<std::uint8_t, 32>> public_key;  // Ed25519 key of the manifest; none: no feed
};

// The feed's file name of the Linux build.
inline constexpr std::string_view kFeedFileName = "quorvane-desktop-linux-x64";

// The record compiled into this program.
std::string_view build_record_text();

// Reads a build record (object or five-element array) with the strict record rules.
std::expected<Build, std::string> read_build(std::string_view text);

// The build as far as updating is concerned: none for a recovery copy (QORV_RECOVERY_INSTALL
// set, even empty), an unreadable record, a zero timestamp or no key. Read afresh every call.
std::optional<Build> current_build();
// The same decision for a given record text.
std::optional<Build> current_build_from(std::string_view record_text);

}  // namespace qorv
