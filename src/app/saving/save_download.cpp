#include "app/saving/save_download.h"

#include <cerrno>
#include <future>
#include <memory>
#include <optional>

#include "app/notices.h"
#include "app/saving/command_error.h"
#include "app/saving/local_http.h"
#include "app/saving/save_dialog.h"
#include "platform/known_folders.h"
#include "platform/replacing_file.h"
#include "text.h"

namespace qorv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view unavailable = "The download is unavailable. Reopen the model and download it again.";
constexpr std::string_view no_parent = "Choose a file inside a writable folder.";
// The body is copied into the file in pieces of 8 KiB, whatever its length; the client receives
// up to 64 KiB at a time (its one buffer), as fewer reads of the socket keep pace with curl.
constexpr std::size_t piece_size = 8 * 1024;
constexpr long receive_buffer_size = 64 * 1024;

// The URL's path as it is written (percent-encoded); empty when it has none.
std::string url_path(std::string_view url) {
  CurlUrl parsed(curl_url());
  const std::string text(url);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return {};
  char* path = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_PATH, &path, 0) != CURLUE_OK) return {};
  std::string result(path);
  curl_free(path);
  return result;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" as the byte XX; a "%" without two hexadecimal digits stays as it is.
std::string percent_decoded(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a trailing "%4" is copied unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        // "%41" gives 4 * 16 + 1 = 65, the letter "A". The result may be any byte, so it need not
        // be valid UTF-8.
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    bytes += text[i];
  }
  return bytes;
}

// Only `text` is lowered, so `prefix` must be given in lower case.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// One download into its temporary file. The file is made when the final answer's head has
// arrived with a status that is no failure: after that, every failure is one of saving the body.
struct Transfer {
  CURL* easy = nullptr;
  fs::path target;
  std::optional<platform::ReplacingFile> file;
  // Tells that start_body was tried, not that it succeeded; `file` holds a value only after
  // success.
  bool body_started = false;
  bool redirect_pending = false;  // the head being read names a Location that curl follows
  std::optional<std::string> stop_message;
  // Kept as the system's error and worded later together with the target, whereas `stop_message`
  // is already the user's text.
  std::optional<platform::SysError> file_error;

  // Steps after the request: the folder, the temporary file. False stops the transfer.
  bool start_body() {
    body_started = true;
    if (!parent_folder(target)) {
      stop_message = std::string(no_parent);
      return false;
    }
    std::expected<platform::ReplacingFile, platform::SysError> created = platform::ReplacingFile::create(target);
    if (!created) {
      file_error = created.error();
      return false;
    }
    file.emplace(std::move(*created));
    return true;
  }

  // curl calls this for each header line of each answer, including redirects and interim answers.
  // A return value other than the line's length stops the transfer.
  static size_t on_header(char* data, size_t size, size_t count, void* self) {
    auto& t = *static_cast<Transfer*>(self);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      // A status line opens a new head, so a Location from the answer before it must not carry
      // over.
      t.redirect_pending = false;
    } else if (starts_with_ignoring_case(line, "location:")) {
      t.redirect_pending = true;
    } else if (line == "\r\n" || line == "\n") {
      // The blank line ends a head. With a 302 that has a Location, followed by a 200, nothing
      // happens at the first and the file is made at the second.
      long status = 0;
      curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
      const bool interim = status < 200;
      // A 3xx status without a Location leads nowhere else, so it counts as the final answer and
      // its body is saved.
      const bool followed = status >= 300 && status <= 399 && t.redirect_pending;
      const bool failed = status >= 400;  // curl fails the request itself
      if (!interim && !followed && !failed && !t.body_started && !t.start_body()) return 0;
    }
    return line.size();
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self) {
    auto& t = *static_cast<Transfer*>(self);
    if (!t.file) return 0;
    for (std::string_view rest(data, size * count); !rest.empty();) {
      const std::string_view piece = rest.substr(0, piece_size);
      if (auto written = t.file->write(piece); !written) {
        t.file_error = written.error();
        return 0;
      }
      rest.remove_prefix(piece.size());
    }
    return size * count;
  }
};

// Why the body could not be read, in the terms of the save error message.
SaveError body_error(CURL* easy, CURLcode code) {
  if (code == CURLE_PARTIAL_FILE) return SaveError{SaveErrorKind::unexpected_end};
  long os_error = 0;
  curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_error);
  // The system's error number counts only together with a receive error, as curl may have recorded
  // it at another step.
  if (code == CURLE_RECV_ERROR && os_error == ECONNRESET) return SaveError{SaveErrorKind::connection_reset};
  return SaveError{};
}

}  // namespace

std::string download_suggestion(std::string_view url) {
  const std::string path = url_path(url);
  const std::size_t slash = path.rfind('/');
  const std::string segment = slash == std::string::npos ? std::string() : path.substr(slash + 1);
  const std::string name = lossy_utf8(percent_decoded(segment));
  // The path was split at its written slashes, but decoding can bring in new ones:
  // "a%2Fplate.json" becomes "a/plate.json", and this second cut leaves "plate.json".
  const std::size_t separator = name.find_last_of("/\\");
  const std::string_view last = trim_whitespace(separator == std::string::npos ? std::string_view(name)
                                                                               : std::string_view(name).substr(separator + 1));
  return last.empty() ? std::string("export") : std::string(last);
}

std::expected<void, std::string> download_to_file(const std::string& url, const fs::path& target) {
  CurlHandle client = local_http_client(url);
  if (!client) return std::unexpected(std::string(unavailable));
  Transfer transfer;
  transfer.easy = client.get();
  transfer.target = target;
  CURL* e = client.get();
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, receive_buffer_size);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
  const CURLcode result = curl_easy_perform(e);

  if (transfer.stop_message) return std::unexpected(*transfer.stop_message);
  if (transfer.file_error) return std::unexpected(save_error_message(target, SaveError::from_system(*transfer.file_error)));
  if (result != CURLE_OK && !transfer.body_started) return std::unexpected(std::string(unavailable));
  if (result != CURLE_OK) return std::unexpected(save_error_message(target, body_error(e, result)));
  // An answer without a head of its own (nothing to start the body on) is an empty file.
  if (!transfer.body_started && !transfer.start_body()) {
    if (transfer.stop_message) return std::unexpected(*transfer.stop_message);
    return std::unexpected(save_error_message(target, SaveError::from_system(*transfer.file_error)));
  }
  if (auto committed = transfer.file->commit(); !committed)
    return std::unexpected(save_error_message(target, SaveError::from_system(committed.error())));
  return {};
}

namespace {

// The download's own thread waits here for the user's choice; none when the user cancelled or the
// application ended first.
std::optional<fs::path> wait_for_target(framework::App& app, const framework::Window& window, std::string_view url) {
  auto chosen = std::make_shared<std::promise<std::optional<fs::path>>>();
  std::future<std::optional<fs::path>> target = chosen->get_future();
  choose_save_path(app, window, download_suggestion(url), platform::downloads_folder(),
                   [chosen](std::optional<fs::path> path) { chosen->set_value(std::move(path)); });
  try {
    return target.get();
  } catch (const std::future_error&) {
    return std::nullopt;  // the answer was dropped with the event loop
  }
}

}  // namespace

void save_download(framework::App app, framework::Window window, std::string url) {
  std::optional<std::string> message;
  try {
    const std::optional<fs::path> target = wait_for_target(app, window, url);
    if (!target) return;
    if (auto saved = download_to_file(url, *target); !saved) message = saved.error();
  } catch (...) {
    message = std::string(unavailable);
  }
  if (message) show_message(app, *message);
}

}  // namespace qorv
