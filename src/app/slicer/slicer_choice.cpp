#include "app/slicer/slicer_choice.h"

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "app/updates/byte_digest.h"
#include "app/updates/strict_json.h"
#include "platform/file_access.h"
#include "platform/files.h"
#include "platform/private_folders.h"
#include "platform/replacing_file.h"
#include "text.h"

namespace qorv {

namespace {

// ENOTDIR means that a parent in the path is not a folder, so the file cannot exist there either;
// both codes count as absence.
bool is_missing(const platform::SysError& error) { return error.code == ENOENT || error.code == ENOTDIR; }

// A choice holds a target key and a path of at most a few KiB; this leaves room to spare.
constexpr std::size_t choice_file_limit = 1024 * 1024;

// Walks `keys` and `items` in step, since the value of a key sits at the same index. The pointers
// refer into `object` and are copied into the choice before returning.
std::optional<SlicerChoice> choice_from_object(const JsonNode& object) {
  const std::string* target = nullptr;
  const std::string* path = nullptr;
  for (std::size_t i = 0; i < object.keys.size(); ++i) {
    const std::string& key = object.keys[i];
    if (key != "target" && key != "path") continue;
    // `slot` is a reference to one of the two pointers, so a single check serves both keys. In
    // {"target":"a","target":"b"} the second key finds its slot filled and the whole object is
    // refused.
    const std::string*& slot = key == "target" ? target : path;
    if (slot != nullptr || object.items[i].type != JsonNode::Type::String) return std::nullopt;
    slot = &object.items[i].text;
  }
  if (target == nullptr || path == nullptr) return std::nullopt;
  return SlicerChoice{*target, std::filesystem::path(*path)};
}

}  // namespace

std::filesystem::path slicer_choice_file(const std::filesystem::path& local_data, std::string_view printer) {
  // The key enters the name only as its digest, so a choice is found again only with the same key,
  // byte for byte.
  return local_data / "slicers" / (sha256_of_bytes(printer) + ".json");
}

std::expected<std::filesystem::path, CommandError> slicer_choice_path(const framework::App& app,
                                                                      std::string_view printer) {
  auto local_data = app.local_data_dir();
  if (!local_data)
    return std::unexpected(internal_error_from_str("Could not locate slicer settings. Check the application data folder."));
  return slicer_choice_file(*local_data, printer);
}

std::optional<SlicerChoice> parse_slicer_choice(std::string_view bytes) {
  // The tree parser alone would take a NUL byte for the end of the text and skip a leading
  // byte-order mark; neither belongs in a file this program writes.
  if (bytes.find('\0') != std::string_view::npos || bytes.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  auto root = parse_strict_json(bytes);
  if (!root) return std::nullopt;
  if (root->type == JsonNode::Type::Object) return choice_from_object(*root);
  // In the array form the position gives the meaning: target first, path second. An array of
  // another length, or with an item that is no string, is refused.
  if (root->type == JsonNode::Type::Array && root->items.size() == 2 &&
      root->items[0].type == JsonNode::Type::String && root->items[1].type == JsonNode::Type::String)
    return SlicerChoice{root->items[0].text, std::filesystem::path(root->items[1].text)};
  return std::nullopt;
}

std::optional<std::string> slicer_choice_text(const SlicerChoice& choice) {
  const std::string& path = choice.path.native();
  // This has to come before dump(), which throws on invalid UTF-8 by default.
  if (!is_valid_utf8(path) || !is_valid_utf8(choice.target)) return std::nullopt;
  // The doubled braces print as single ones, and dump() adds the quotes and escapes. Target "cura"
  // with path "/usr/bin/cura" gives {"target":"cura","path":"/usr/bin/cura"}. A plain nlohmann
  // object would sort its keys and put `path` first.
  return fmt::format(R"({{"target":{},"path":{}}})", nlohmann::json(choice.target).dump(), nlohmann::json(path).dump());
}

std::expected<std::optional<SlicerChoice>, CommandError> read_slicer_choice(const std::filesystem::path& file) {
  using Kind = platform::SmallFileError::Kind;
  auto bad_content = [&] {
    return std::unexpected(internal_error(fmt::format(
        "Could not read the slicer choice in {}. The file is unchanged. Choose a slicer again in the Printer panel.",
        display_text(file))));
  };
  auto bytes = platform::read_small_file(file, choice_file_limit);
  if (!bytes) {
    const platform::SmallFileError& error = bytes.error();
    if (error.kind == Kind::system && is_missing(error.error)) return std::optional<SlicerChoice>();
    // A device, or a file far larger than any choice, has bytes, but none this program wrote.
    if (error.kind == Kind::device || error.kind == Kind::too_large) return bad_content();
    // A FIFO, like a folder, has no content of its own to read.
    return std::unexpected(
        internal_error_from_str("Cannot read slicer settings. Check permissions on the application data folder."));
  }
  auto choice = parse_slicer_choice(*bytes);
  if (!choice) return bad_content();
  return choice;
}

std::expected<void, CommandError> write_slicer_choice(const std::filesystem::path& file, const SlicerChoice& choice) {
  const std::filesystem::path folder = file.parent_path();
  auto failed = [&] {
    return std::unexpected(internal_error(
        fmt::format("Could not save your slicer choice. Check permissions and free space in {}.", display_text(folder))));
  };
  const std::optional<std::string> text = slicer_choice_text(choice);
  // A choice too large to be read back would be stored only to be refused as bad content.
  if (!text || text->size() > choice_file_limit) return failed();
  if (!platform::create_private_folders(folder)) return failed();
  if (!platform::replace_file_with(file, *text)) return failed();
  return {};
}

std::expected<void, CommandError> remove_slicer_choice(const std::filesystem::path& file) {
  // Removing twice therefore succeeds both times.
  if (auto removed = platform::remove_file(file); !removed && !is_missing(removed.error()))
    return std::unexpected(
        internal_error_from_str("Cannot clear the slicer choice. Check permissions on the application data folder."));
  return {};
}

std::expected<void, CommandError> check_slicer_path(const std::filesystem::path& path) {
  std::error_code error;
  // The system takes a NUL byte for the end of a path: another file than the one shown would run.
  const bool launchable = path.native().find('\0') == std::string::npos && path.is_absolute() &&
                          std::filesystem::is_regular_file(path, error) && !error && platform::user_may_execute(path);
  if (!launchable)
    return std::unexpected(internal_error(fmt::format(
        "{} is missing or is not a launchable slicer. Choose an installed application in the Printer panel.",
        display_text(path))));
  return {};
}

nlohmann::ordered_json slicer_choice_json(const std::optional<SlicerChoice>& choice) {
  if (!choice) return nullptr;
  return {{"target", choice->target}, {"path", choice->path.string()}};
}

}  // namespace qorv
