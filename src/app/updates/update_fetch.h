#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace qorv {

// Time-outs of one update request, each per phase.
struct FetchTimeouts {
  std::chrono::milliseconds connect{15000};   // until the connection (TLS included) stands
  std::chrono::milliseconds response{15000};  // from the request sent to the response head
  std::chrono::milliseconds per_read{15000};  // for each read of the body
  std::chrono::milliseconds overall{15000};   // the whole request, body included, when asked for
};

struct FetchOptions {
  FetchTimeouts timeouts;
  // One extra CA file to trust besides the system's store. Honoured only in builds made with
  // QORV_TEST_CA_TRUST (the loopback test feed); ignored otherwise.
  std::filesystem::path extra_ca_file;
};

// Whether this build honours FetchOptions::extra_ca_file.
bool update_client_accepts_test_ca();

// The body of a response with status 200, read on demand from its connection.
class UpdateBody {
 public:
  struct Transfer;
  explicit UpdateBody(std::unique_ptr<Transfer> transfer);
  UpdateBody(UpdateBody&&) noexcept;
  UpdateBody& operator=(UpdateBody&&) noexcept;
  ~UpdateBody();

  // Reads up to out.size() bytes; 0 at the end of the body; the client's text on failure.
  std::expected<std::size_t, std::string> read(std::span<char> out);

 private:
  std::unique_ptr<Transfer> transfer_;
};

// GET `url` over HTTPS with no proxy, no redirects followed, the header "Cache-Control:
// no-cache" and a fresh connection. `overall` applies the overall time-out. Status 200 gives the
// body; every other status and every transport failure gives the client's text.
std::expected<UpdateBody, std::string> fetch_update_url(std::string_view url, bool overall,
                                                        const FetchOptions& options = {});

// The whole body when it holds at most `limit` bytes.
std::expected<std::string, std::string> read_body_limited(UpdateBody& body, std::size_t limit);

// "OK", "No Content", "Moved Permanently", ...; empty for an unknown status.
std::string_view http_reason_phrase(long status);

}  // namespace qorv
