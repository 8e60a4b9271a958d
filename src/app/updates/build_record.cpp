/*
 * Reads the build record compiled into the program and decides whether it describes a usable
 * build. read_build parses the strict JSON and fills a Build through a table of fields, and
 * current_build_from adds the conditions on top.
 */
#include "app/updates/build_record.h"

#include <cstdlib>

#include "app/updates/build_record_text.h"
#include "app/updates/record_reader.h"

namespace qorv {

std::string_view build_record_text() { return kBuildRecordText; }

std::expected<Build, std::string> read_build(std::string_view text) {
  auto root = parse_strict_json(text);
  if (!root) return std::unexpected(root.error());
  Build build;
  // Each reader writes straight into `build`, which is returned only if the whole record was read,
  // so a half-filled one does not get out.
  const RecordField fields[] = {
      {"origin", true, [&](const JsonNode& v) { return read_text_field(text, v, build.origin); }},
      {"name", true, [&](const JsonNode& v) { return read_text_field(text, v, build.name); }},
      {"commit", true, [&](const JsonNode& v) { return read_text_field(text, v, build.commit); }},
      {"timestamp", true, [&](const JsonNode& v) { return read_u64_field(text, v, build.timestamp); }},
      {"publicKey", false, [&](const JsonNode& v) { return read_key_field(text, v, build.public_key); }},
  };
  // The 5 is the number of entries in `fields` and has to change with the table.
  auto read = read_record(text, *root, "Build", fields, 5);
  if (!read) return std::unexpected(read.error());
  return build;
}

std::optional<Build> current_build_from(std::string_view record_text) {
  if (std::getenv("QORV_RECOVERY_INSTALL") != nullptr) return std::nullopt;
  auto build = read_build(record_text);
  // A record that parses still counts as no build when its timestamp is 0 or it has no public key.
  if (!build || build->timestamp == 0 || !build->public_key) return std::nullopt;
  return std::move(*build);
}

std::optional<Build> current_build() { return current_build_from(build_record_text()); }

}  // namespace qorv
