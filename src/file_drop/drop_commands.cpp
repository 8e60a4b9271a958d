#include "file_drop/drop_commands.h"

#include <chrono>
#include <exception>

#include "file_drop/drop_offers.h"
#include "file_drop/dropped_file_reader.h"

namespace qorv {

namespace {

constexpr const char* reading_failed_text = "The file could not be read: the reading ended abnormally.";

}  // namespace

void read_dropped_file(Drops& drops, const framework::Invocation& call) {
  const std::expected<std::uint32_t, std::string> id = call.u32_arg("id");
  if (!id) return call.responder.reject(id.error());
  const std::expected<bool, std::string> catalog = call.bool_arg("catalog");
  if (!catalog) return call.responder.reject(catalog.error());

  std::expected<std::filesystem::path, std::string> file =
      take_offered_file(drops, *id, std::chrono::steady_clock::now());
  if (!file) return call.responder.reject(file.error());

  std::expected<std::vector<std::uint8_t>, std::string> bytes;
  try {
    bytes = read_dropped_bytes(*file, *catalog);
  } catch (const std::exception&) {
    // For example no memory for the bytes: the page gets a text, not a dropped answer.
    return call.responder.reject(reading_failed_text);
  }
  if (!bytes) return call.responder.reject(bytes.error());
  call.responder.resolve_bytes(std::move(*bytes));
}

void answer_next_project_file(Drops& drops, const framework::Invocation& call) {
  call.responder.resolve(next_project_file(drops, std::chrono::steady_clock::now()));
}

}  // namespace qorv
