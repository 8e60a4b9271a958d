/*
 * Prepares a libcurl handle with the settings shared by requests to the local server; callers add
 * method, headers and body before performing it.
 */
#include "app/saving/local_http.h"

#include <mutex>

namespace qorv {

CurlHandle local_http_client(const std::string& url) {
  static std::once_flag once;
  // Concurrent first callers wait here until the global set-up is done.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CurlHandle easy(curl_easy_init());
  if (!easy) return easy;
  CURL* e = easy.get();
  // libcurl copies the string, so the handle may outlive `url`.
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_PROXY, "");  // also keeps the *_proxy environment out
  curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_USERAGENT, "quorvane-desktop");
  return easy;
}

}  // namespace qorv
