#include "app/updates/update_fetch.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "app/updates/update_trust_config.h"

namespace qorv {

using Clock = std::chrono::steady_clock;

bool update_client_accepts_test_ca() { return kUpdateClientAcceptsTestCa; }

// One request driven through a curl multi handle, so the body can be pulled by the reader and
// every phase can have its own deadline. Once the body is being read, a receiving thread of the
// transfer's own runs the connection (receiving and decrypting) up to kReadAhead bytes ahead of
// the reader, so that the reader's own work on each piece (writing it out) overlaps the network.
// Without such a thread the reader drives the connection itself.
struct UpdateBody::Transfer {
  static constexpr std::size_t kReadAhead = 2 << 20;

  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* headers = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};

  FetchTimeouts timeouts;
  bool overall = false;
  Clock::time_point started;
  std::optional<Clock::time_point> request_sent;

  std::atomic<bool> head_done = false;  // set by the header callback, on the receiving thread too

  // Shared with the receiving thread once it runs, under `lock`.
  std::mutex lock;
  std::condition_variable changed;
  bool done = false;
  CURLcode result = CURLE_OK;
  std::string failure;  // a failure of the client itself, before the transfer could end
  std::string pending;  // body bytes received but not yet read
  std::size_t pending_at = 0;
  bool reader_waiting = false;
  bool receiver_waiting = false;
  bool stopping = false;
  bool receiver_unavailable = false;
  std::thread receiver;

  ~Transfer() {
    if (receiver.joinable()) {
      {
        std::lock_guard guard(lock);
        stopping = true;
      }
      changed.notify_all();
      curl_multi_wakeup(multi);
      receiver.join();
    }
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    if (headers) curl_slist_free_all(headers);
  }

  std::size_t pending_size() const { return pending.size() - pending_at; }
  bool has_pending() const { return pending_at < pending.size(); }

  std::string transport_text() const {
    if (!failure.empty()) return failure;
    if (result == CURLE_OPERATION_TIMEDOUT) return "timeout: connect";
    if (error_buffer[0] != '\0') return fmt::format("{}: {}", curl_easy_strerror(result), error_buffer);
    return curl_easy_strerror(result);
  }

  // One round of the transfer: whatever curl can do now. True when the transfer ended.
  std::expected<bool, std::string> perform() {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) return std::unexpected(std::string(curl_multi_strerror(mc)));
    int left = 0;
    bool ended = false;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE) {
        std::lock_guard guard(lock);
        done = true;
        result = msg->data.result;
        ended = true;
      }
    }
    return ended;
  }

  // The nearest deadline of the phase the transfer is in; `read_started` is set while a body
  // read waits.
  std::optional<std::pair<Clock::time_point, const char*>> deadline(
      std::optional<Clock::time_point> read_started) const {
    std::optional<std::pair<Clock::time_point, const char*>> nearest;
    auto consider = [&](Clock::time_point at, const char* phase) {
      if (!nearest || at < nearest->first) nearest = {at, phase};
    };
    if (overall) consider(started + timeouts.overall, "global");
    if (!request_sent) {
      consider(started + timeouts.connect, "connect");
    } else if (!head_done) {
      consider(*request_sent + timeouts.response, "receive response");
    } else if (read_started) {
      consider(*read_started + timeouts.per_read, "per read");
    }
    return nearest;
  }

  // Runs the transfer on the calling thread until `ready()` holds or it ends. A passed deadline
  // ends the request with the phase's time-out text.
  template <typename Ready>
  std::expected<void, std::string> drive(Ready ready, std::optional<Clock::time_point> read_started) {
    for (;;) {
      auto ended = perform();
      if (!ended) return std::unexpected(ended.error());
      if (ready() || *ended) return {};

      Clock::time_point now = Clock::now();
      auto nearest = deadline(read_started);
      if (nearest && now >= nearest->first) return std::unexpected(fmt::format("timeout: {}", nearest->second));
      auto wait = std::chrono::milliseconds(1000);
      if (nearest) {
        wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(nearest->first - now));
      }
      CURLMcode mc =
          curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::max<long long>(wait.count(), 1)), nullptr);
      if (mc != CURLM_OK) return std::unexpected(std::string(curl_multi_strerror(mc)));
    }
  }

  // The receiving thread's body: runs the transfer while the reader has less than kReadAhead
  // bytes waiting, until it ends or the body is dropped.
  void receive() {
    for (;;) {
      std::size_t before = 0;
      {
        std::unique_lock guard(lock);
        receiver_waiting = true;
        // Once the read-ahead is full, wait until the reader has taken half of it.
        if (pending_size() >= kReadAhead)
          changed.wait(guard, [&] { return stopping || pending_size() <= kReadAhead / 2; });
        receiver_waiting = false;
        if (stopping) return;
        before = pending_size();
      }
      auto ended = perform();
      bool arrived = false;
      {
        std::lock_guard guard(lock);
        if (!ended) {
          failure = ended.error();
          done = true;
        }
        arrived = pending_size() != before;
        if ((arrived || done) && reader_waiting) changed.notify_all();
        if (done) return;
      }
      if (arrived) continue;
      // Woken by new data, by curl's own timers, or by curl_multi_wakeup when the body is dropped.
      if (curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
        std::lock_guard guard(lock);
        failure = "the HTTP client could not wait for the connection";
        done = true;
        if (reader_waiting) changed.notify_all();
        return;
      }
    }
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    std::lock_guard guard(t->lock);
    // Drop what has been read once it is most of the buffer, so the buffer stays near the
    // read-ahead however long the body.
    if (t->pending_at > 0 && t->pending_at >= t->pending.size() / 2) {
      t->pending.erase(0, t->pending_at);
      t->pending_at = 0;
    }
    t->pending.append(data, size * count);
    return size * count;
  }

  static size_t on_header(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    std::string_view line(data, size * count);
    if (line == "\r\n" || line == "\n") {
      long status = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
      // An interim 1xx head is followed by the real one (curl reads on by itself).
      if (status >= 200 || status == 101) t->head_done = true;
    }
    return size * count;
  }

  static int on_request(void* self, char*, char*, int, int) {
    static_cast<Transfer*>(self)->request_sent = Clock::now();
    return CURL_PREREQFUNC_OK;
  }
};

UpdateBody::UpdateBody(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
UpdateBody::UpdateBody(UpdateBody&&) noexcept = default;
UpdateBody& UpdateBody::operator=(UpdateBody&&) noexcept = default;
UpdateBody::~UpdateBody() = default;

std::expected<std::size_t, std::string> UpdateBody::read(std::span<char> out) {
  Transfer& t = *transfer_;
  std::unique_lock guard(t.lock);
  if (!t.has_pending() && !t.done) {
    if (!t.receiver.joinable() && !t.receiver_unavailable) {
      try {
        t.receiver = std::thread([&t] { t.receive(); });
      } catch (const std::system_error&) {
        t.receiver_unavailable = true;  // this thread drives the connection instead
      }
    }
    const Clock::time_point read_started = Clock::now();
    if (t.receiver.joinable()) {
      t.reader_waiting = true;
      while (!t.has_pending() && !t.done) {
        auto nearest = t.deadline(read_started);
        if (!nearest) {
          t.changed.wait(guard);
        } else if (t.changed.wait_until(guard, nearest->first) == std::cv_status::timeout && !t.has_pending() &&
                   !t.done) {
          t.reader_waiting = false;
          return std::unexpected(fmt::format("timeout: {}", nearest->second));
        }
      }
      t.reader_waiting = false;
    } else {
      guard.unlock();
      auto driven = t.drive([&] { return t.has_pending(); }, read_started);
      if (!driven) return std::unexpected(driven.error());
      guard.lock();
    }
  }
  if (t.has_pending()) {
    std::size_t n = std::min(out.size(), t.pending_size());
    std::memcpy(out.data(), t.pending.data() + t.pending_at, n);
    t.pending_at += n;
    if (t.receiver_waiting && t.pending_size() <= Transfer::kReadAhead / 2) t.changed.notify_all();
    return n;
  }
  if (!t.failure.empty() || t.result != CURLE_OK) return std::unexpected(t.transport_text());
  return 0;
}

namespace {

bool is_https_url(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
  }
  return true;
}

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::expected<UpdateBody, std::string> fetch_update_url(std::string_view url, bool overall,
                                                        const FetchOptions& options) {
  if (!is_https_url(url)) return std::unexpected(fmt::format("configured for https only: {}", url));
  init_curl_once();

  auto t = std::make_unique<UpdateBody::Transfer>();
  t->timeouts = options.timeouts;
  t->overall = overall;
  t->easy = curl_easy_init();
  t->multi = curl_multi_init();
  if (!t->easy || !t->multi) return std::unexpected(std::string("cannot create the HTTP client"));
  std::string url_text(url);
  t->headers = curl_slist_append(nullptr, "Cache-Control: no-cache");

  CURL* e = t->easy;
  curl_easy_setopt(e, CURLOPT_URL, url_text.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_PROXY, "");  // also keeps the *_proxy environment out
  curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
  curl_easy_setopt(e, CURLOPT_USERAGENT, "quorvane-desktop");
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error_buffer);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 65536L);
  // Our own deadlines come first; curl's connect limit is only a backstop.
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t->timeouts.connect.count() + 1000));
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &UpdateBody::Transfer::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &UpdateBody::Transfer::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &UpdateBody::Transfer::on_request);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, t.get());
  if (kUpdateClientAcceptsTestCa && !options.extra_ca_file.empty()) {
    curl_easy_setopt(e, CURLOPT_CAINFO, options.extra_ca_file.c_str());
  } else if (kUpdateClientAcceptsTestCa && *kUpdateTestCaFile != '\0') {
    curl_easy_setopt(e, CURLOPT_CAINFO, kUpdateTestCaFile);
  }

  t->started = Clock::now();
  curl_multi_add_handle(t->multi, e);
  auto head = t->drive([&] { return t->head_done.load(); }, std::nullopt);
  if (!head) return std::unexpected(head.error());
  if (!t->head_done) {
    if (t->result != CURLE_OK) return std::unexpected(t->transport_text());
    return std::unexpected(std::string("the server closed the connection without a response"));
  }
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 400 && status <= 599) return std::unexpected(fmt::format("http status: {}", status));
  if (status != 200) {
    std::string_view reason = http_reason_phrase(status);
    return std::unexpected(reason.empty() ? fmt::format("Update server returned {}", status)
                                          : fmt::format("Update server returned {} {}", status, reason));
  }
  return UpdateBody(std::move(t));
}

std::expected<std::string, std::string> read_body_limited(UpdateBody& body, std::size_t limit) {
  std::string all;
  char buffer[16384];
  for (;;) {
    auto n = body.read(buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return all;
    all.append(buffer, *n);
    if (all.size() > limit) {
      return std::unexpected(fmt::format("the response body is larger than request limit: {}", limit));
    }
  }
}

std::string_view http_reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

}  // namespace qorv
