#pragma once

#include <string>

namespace qorv::test {

// The desktop log of this test program, opened once in a folder of its own; the text written to
// it so far.
std::string desktop_log_text();

}  // namespace qorv::test
