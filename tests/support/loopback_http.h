#pragma once

#include <string>

namespace qorv::test {

// True when a GET of `path` on 127.0.0.1:`port` is answered with status 200 within a few seconds.
bool loopback_answers(int port, const std::string& path);

}  // namespace qorv::test
