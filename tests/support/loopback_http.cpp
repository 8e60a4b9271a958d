/*
 * Makes one GET to a loopback port; a failed connection or a timeout gives false, not an
 * exception.
 */
#include "support/loopback_http.h"

#include <httplib.h>

namespace qorv::test {

bool loopback_answers(int port, const std::string& path) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(2);
  client.set_read_timeout(5);
  auto answer = client.Get(path);
  return answer && answer->status == 200;
}

}  // namespace qorv::test
