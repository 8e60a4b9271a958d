#pragma once

#include <memory>
#include <span>
#include <string>

namespace qorv {

// SHA-256 of bytes handed over piece by piece as a writer produces them, taken on a thread of its
// own so that hashing overlaps the writer's own work. The writer fills the space the digest lends
// it (a block of its own, handed to the hashing thread once full), so nothing is copied. Without
// a thread to be had it hashes on the caller's.
class StreamDigest {
 public:
  StreamDigest();
  ~StreamDigest();
  StreamDigest(const StreamDigest&) = delete;
  StreamDigest& operator=(const StreamDigest&) = delete;

  // Room for the next `size` bytes (at most 1 MiB); valid until the next call.
  std::span<char> space(std::size_t size);
  // The first `count` bytes of the last space() were filled and belong to the digest.
  void commit(std::size_t count);

  // The digest of everything added, as 64 lower-case hexadecimal characters. Called once.
  std::string finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qorv
