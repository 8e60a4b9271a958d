#include "file_drop/drop_commands.h"

#include <chrono>
#include <exception>
#include <optional>

#include "app/command_runtime.h"
#include "file_drop/drop_offers.h"
#include "file_drop/dropped_file_reader.h"

namespace qorv {

namespace {

constexpr const char* reading_failed_text = "The file could not be read: the reading ended abnormally.";
constexpr const char* reading_not_started_text = "The file could not be read: the reading could not be started.";

}  // namespace

namespace {

// Reads the taken file into the call's raw byte answer, which the page starts receiving while the
// rest of the file is read; a failure on the way still reaches it as the plain text. Blocks.
void answer_with_file(const framework::Responder& responder, const std::filesystem::path& file, bool catalog) {
  std::optional<framework::BytesStream> stream;
  const DropDestination into_answer{
      [&](std::size_t size) {
        stream = responder.stream_bytes(size);
        return stream->room();
      },
      [&](std::size_t count) { stream->filled(count); }};
  std::expected<DroppedFileRead, std::string> read;
  try {
    read = read_dropped_file_into(file, catalog, into_answer);
  } catch (const std::exception&) {
    // For example no memory for the bytes: the page gets a text, not a dropped answer.
    read = std::unexpected(std::string(reading_failed_text));
  }
  if (!read) {
    if (stream) return stream->fail(read.error());
    return responder.reject(read.error());
  }
  if (read->other_size) return stream->finish_with(std::move(*read->other_size));
  stream->finish();
}

}  // namespace

void read_dropped_file(Drops& drops, const framework::Invocation& call) {
  const std::expected<std::uint32_t, std::string> id = call.u32_arg("id");
  if (!id) return call.responder.reject(id.error());
  const std::expected<bool, std::string> catalog = call.bool_arg("catalog");
  if (!catalog) return call.responder.reject(catalog.error());

  std::expected<std::filesystem::path, std::string> file =
      take_offered_file(drops, *id, std::chrono::steady_clock::now());
  if (!file) return call.responder.reject(file.error());

  auto started = run_blocking([responder = call.responder, file = std::move(*file), catalog = *catalog] {
    answer_with_file(responder, file, catalog);
  });
  if (!started) call.responder.reject(reading_not_started_text);
}

void answer_next_project_file(Drops& drops, const framework::Invocation& call) {
  call.responder.resolve(next_project_file(drops, std::chrono::steady_clock::now()));
}

}  // namespace qorv
