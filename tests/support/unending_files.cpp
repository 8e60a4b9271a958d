#include "support/unending_files.h"

#include <fstream>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qorv::test {

UnwrittenFifo::UnwrittenFifo(std::filesystem::path path, std::chrono::milliseconds patience) : path_(std::move(path)) {
  std::filesystem::create_directories(path_.parent_path());
  if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  guard_ = std::thread([this, patience] {
    std::unique_lock lock(mutex_);
    if (done_.wait_for(lock, patience, [this] { return stopping_; })) return;
    // Succeeds only while a reader has the FIFO open, as one that waits in its open does.
    const int writer = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) {
      released_ = true;
      ::close(writer);
    }
  });
}

UnwrittenFifo::~UnwrittenFifo() { reader_was_stuck(); }

bool UnwrittenFifo::reader_was_stuck() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  done_.notify_all();
  if (guard_.joinable()) guard_.join();
  return released_;
}

namespace {

// The address space this process has mapped now, from the first field of /proc/self/statm.
std::size_t mapped_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace

AddressSpaceCeiling::AddressSpaceCeiling(std::size_t growth) {
  if (::getrlimit(RLIMIT_AS, &old_) != 0) throw std::runtime_error("getrlimit failed");
  struct rlimit ceiling = old_;
  ceiling.rlim_cur = mapped_bytes() + growth;
  if (old_.rlim_cur != RLIM_INFINITY && old_.rlim_cur < ceiling.rlim_cur) ceiling.rlim_cur = old_.rlim_cur;
  if (::setrlimit(RLIMIT_AS, &ceiling) != 0) throw std::runtime_error("setrlimit failed");
}

AddressSpaceCeiling::~AddressSpaceCeiling() { ::setrlimit(RLIMIT_AS, &old_); }

}  // namespace qorv::test
