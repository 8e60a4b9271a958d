// The digest of a written build, taken piece by piece on a thread of its own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/updates/byte_digest.h"
#include "app/updates/stream_digest.h"

namespace qorv::test {
namespace {

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t seed = 7;
  for (auto& c : bytes) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return bytes;
}

// Feeds `bytes` in pieces of `piece` bytes the way a writer does: asks for room, fills part of
// it, commits what it filled.
std::string digest_in_pieces(const std::string& bytes, std::size_t piece, std::size_t filled_of_piece) {
  StreamDigest digest;
  for (std::size_t at = 0; at < bytes.size();) {
    auto room = digest.space(piece);
    const std::size_t n = std::min({filled_of_piece, room.size(), bytes.size() - at});
    std::memcpy(room.data(), bytes.data() + at, n);
    digest.commit(n);
    at += n;
  }
  return digest.finish();
}

TEST(StreamDigest, EqualsTheDigestOfTheWholeWhateverThePieces) {
  struct Case {
    std::size_t size, piece, filled;
  } cases[] = {
      {0, 8192, 8192},                    // nothing at all
      {1, 8192, 8192},                    // less than a piece
      {(1 << 20) - 1, 8192, 8192},        // one byte short of a block
      {1 << 20, 8192, 8192},              // exactly one block
      {5 * (1 << 20) + 3, 8192, 8192},    // more blocks than the digest keeps
      {3 * (1 << 20), 8192, 5000},        // short reads leave blocks not quite full
      {2 * (1 << 20) + 17, 1 << 20, 1 << 20},  // whole blocks at once
  };
  for (const auto& c : cases) {
    const std::string bytes = pattern(c.size);
    EXPECT_EQ(digest_in_pieces(bytes, c.piece, c.filled), sha256_of_bytes(bytes))
        << c.size << " bytes in pieces of " << c.filled << " of " << c.piece;
  }
}

TEST(StreamDigest, RoomAskedForButNotFilledIsNotPartOfTheDigest) {
  StreamDigest digest;
  auto room = digest.space(8192);
  std::memset(room.data(), 'x', room.size());
  digest.commit(3);
  room = digest.space(8192);
  std::memset(room.data(), 'y', room.size());
  digest.commit(0);
  EXPECT_EQ(digest.finish(), sha256_of_bytes("xxx"));
}

}  // namespace
}  // namespace qorv::test
