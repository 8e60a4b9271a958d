/*
 * Sends one export request to the local server and sorts the outcome into a JSON answer or a
 * command error. The token's presence picks both the endpoint and the extra header. Failures
 * before a complete JSON answer is in hand end in the same unconfirmed error, because the export
 * may already have been written. Only after the body parses does the status decide between
 * success, the server's own error object and a generic status message.
 */
#include "app/saving/export_request.h"

#include <memory>

#include <fmt/format.h>

#include "app/saving/local_http.h"
#include "app/updates/update_fetch.h"
#include "json_text.h"
#include "text.h"

namespace qorv {

namespace {

// The endpoint resolved against the origin as a relative reference.
std::optional<std::string> endpoint_url(std::string_view origin, const char* endpoint) {
  CurlUrl url(curl_url());
  if (!url) return std::nullopt;
  const std::string base(origin);
  if (curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
  if (curl_url_set(url.get(), CURLUPART_URL, endpoint, 0) != CURLUE_OK) return std::nullopt;
  char* text = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return std::nullopt;
  std::string resolved(text);
  curl_free(text);
  return resolved;
}

// Keeps the answer body, refusing it (and so ending the transfer) once it passes the limit.
size_t keep_body(char* data, size_t size, size_t count, void* answer) {
  auto& body = *static_cast<std::string*>(answer);
  const size_t length = size * count;
  // Returning fewer bytes than were delivered makes libcurl fail the transfer, so an oversized
  // answer surfaces as a failed perform and never as truncated JSON.
  if (body.size() + length > export_answer_limit) return 0;
  body.append(data, length);
  return length;
}

CommandError status_error(long status) {
  std::string_view reason = http_reason_phrase(status);
  return internal_error(fmt::format("The Quorvane server answered {} {}.", status,
                                    reason.empty() ? std::string_view("<unknown status code>") : reason));
}

}  // namespace

CommandError unconfirmed_export_error() {
  return internal_error_from_str("The server did not confirm the export. Check the destination before trying again.");
}

std::expected<nlohmann::ordered_json, CommandError> post_export(std::string_view origin,
                                                                const std::optional<std::string>& token,
                                                                const nlohmann::ordered_json& body) {
  const std::optional<std::string> url = endpoint_url(origin, token ? "api/exports/save" : "api/exports");
  if (!url) return std::unexpected(unconfirmed_export_error());
  CurlHandle client = local_http_client(*url);
  if (!client) return std::unexpected(unconfirmed_export_error());
  CURL* e = client.get();

  curl_slist* list = curl_slist_append(nullptr, "content-type: application/json");
  // No "Expect: 100-continue" round trip before larger bodies.
  if (list) list = curl_slist_append(list, "Expect:");
  if (list && token) list = curl_slist_append(list, fmt::format("x-qorv-save-token: {}", *token).c_str());
  CurlHeaders headers(list);
  if (!headers) return std::unexpected(unconfirmed_export_error());

  const std::string request_body = body.dump();
  std::string answer;
  curl_easy_setopt(e, CURLOPT_POST, 1L);
  // libcurl keeps this pointer without copying the data, so `request_body` must stay alive and
  // unchanged until the transfer ends; the header list has the same rule.
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, request_body.data());
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_body.size()));
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &keep_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &answer);
  if (curl_easy_perform(e) != CURLE_OK) return std::unexpected(unconfirmed_export_error());
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);

  // The body is checked before the status, so a 500 with a plain-text page gives the unconfirmed
  // error, not "answered 500".
  if (!is_valid_utf8(answer)) return std::unexpected(unconfirmed_export_error());
  nlohmann::ordered_json value = read_ordered_json(answer);
  if (value.is_discarded()) return std::unexpected(unconfirmed_export_error());
  // Redirects are not followed, so a 302 counts as a failure here.
  if (status >= 200 && status <= 299) return value;
  if (value.is_object()) {
    auto error = value.find("error");
    // The error object is passed on whole, keeping its code and extra keys.
    if (error != value.end() && error->is_object() && error->contains("message")) return std::unexpected(*error);
  }
  return std::unexpected(status_error(status));
}

}  // namespace qorv
