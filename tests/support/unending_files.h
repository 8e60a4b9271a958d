#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <sys/resource.h>

// Files that a careless reader never finishes: a FIFO nobody writes into, and endless devices,
// with guards that keep a test of such a reader from hanging or exhausting the machine.
namespace qorv::test {

// A FIFO at `path`. A reader that waits in it longer than `patience` is let out: the FIFO is
// opened for writing and closed again, so the reader sees its end. `reader_was_stuck` then
// tells that this was needed.
class UnwrittenFifo {
 public:
  explicit UnwrittenFifo(std::filesystem::path path, std::chrono::milliseconds patience = std::chrono::seconds(3));
  ~UnwrittenFifo();
  UnwrittenFifo(const UnwrittenFifo&) = delete;
  UnwrittenFifo& operator=(const UnwrittenFifo&) = delete;

  // Stops the guard; true when a reader had to be let out.
  bool reader_was_stuck();

 private:
  std::filesystem::path path_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool stopping_ = false;
  bool released_ = false;
  std::thread guard_;
};

// Lets this process map at most `growth` bytes more than it has while the object lives, so that
// a reader that grows without end fails with std::bad_alloc instead of taking the machine's
// memory. Restores the earlier limit on destruction.
class AddressSpaceCeiling {
 public:
  explicit AddressSpaceCeiling(std::size_t growth);
  ~AddressSpaceCeiling();
  AddressSpaceCeiling(const AddressSpaceCeiling&) = delete;
  AddressSpaceCeiling& operator=(const AddressSpaceCeiling&) = delete;

 private:
  struct rlimit old_ {};
};

}  // namespace qorv::test
