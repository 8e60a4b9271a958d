#pragma once

#include <memory>
#include <string>

#include <curl/curl.h>

// libcurl handles for the requests the page services make to the server on its loopback origin.
namespace qorv {

struct CurlDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using CurlHeaders = std::unique_ptr<curl_slist, CurlDeleter>;

// A client for one request to `url`: HTTP and HTTPS only (redirects too), no proxy of the system
// or the environment (the server is local), no signals, no time-outs. Null when libcurl cannot
// make one.
CurlHandle local_http_client(const std::string& url);

}  // namespace qorv
