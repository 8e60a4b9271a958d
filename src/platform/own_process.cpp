/*
 * Reports the process's id and its arguments, which are parsed afresh from /proc on each call.
 */
#include "platform/own_process.h"

#include <unistd.h>

#include <fstream>
#include <iterator>

namespace qorv::platform {

unsigned own_process_id() { return static_cast<unsigned>(::getpid()); }

std::expected<std::vector<std::string>, SysError> own_arguments() {
  // NUL-separated, each argument ends with a NUL.
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  if (!file) return std::unexpected(SysError::last());
  const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  // An empty argument is kept: prog, NUL, -v, NUL, NUL gives prog, -v and an empty string, as
  // start moves through 0, 5, 8 and 9.
  while (start < all.size()) {
    const std::size_t end = all.find('\0', start);
    args.emplace_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // Erasing from an empty vector is undefined, hence the check.
  if (!args.empty()) args.erase(args.begin());
  return args;
}

}  // namespace qorv::platform
