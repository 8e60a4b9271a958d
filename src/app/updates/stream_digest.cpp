#include "app/updates/stream_digest.h"

#include <openssl/evp.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <algorithm>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "file_helpers.h"

namespace qorv {

namespace {

// Large enough that handing a block over is rare, small enough to stay in the cache.
constexpr std::size_t kBlock = 1 << 20;
constexpr std::size_t kBlocks = 4;

struct Block {
  std::unique_ptr<char[]> bytes = std::make_unique_for_overwrite<char[]>(kBlock);
  std::size_t used = 0;
};

}  // namespace

struct StreamDigest::State {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
  std::array<Block, kBlocks> blocks;
  Block* current = &blocks[0];

  std::mutex lock;
  std::condition_variable changed;
  std::deque<Block*> filled;  // in the order they were filled
  std::vector<Block*> free;
  bool finishing = false;
  std::thread hasher;

  void hash(const Block& block) { EVP_DigestUpdate(context.get(), block.bytes.get(), block.used); }

  void hash_filled_blocks() {
    for (;;) {
      Block* block = nullptr;
      {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return !filled.empty() || finishing; });
        if (filled.empty()) return;
        block = filled.front();
        filled.pop_front();
      }
      hash(*block);
      block->used = 0;
      {
        std::lock_guard guard(lock);
        free.push_back(block);
      }
      changed.notify_all();
    }
  }

  // Hands the current block to the hasher and takes a free one, waiting for one if need be.
  void pass_on_current() {
    if (!hasher.joinable()) {
      hash(*current);
      current->used = 0;
      return;
    }
    std::unique_lock guard(lock);
    filled.push_back(current);
    changed.notify_all();
    changed.wait(guard, [&] { return !free.empty(); });
    current = free.back();
    free.pop_back();
  }
};

StreamDigest::StreamDigest() : state_(std::make_unique<State>()) {
  // The digest setup only fails when memory runs out, and then so does everything else.
  EVP_DigestInit_ex(state_->context.get(), EVP_sha256(), nullptr);
  for (std::size_t i = 1; i < kBlocks; ++i) state_->free.push_back(&state_->blocks[i]);
  try {
    state_->hasher = std::thread([state = state_.get()] { state->hash_filled_blocks(); });
  } catch (const std::system_error&) {
    // No thread: add() hashes each block itself.
  }
}

StreamDigest::~StreamDigest() {
  if (!state_->hasher.joinable()) return;
  {
    std::lock_guard guard(state_->lock);
    state_->finishing = true;
  }
  state_->changed.notify_all();
  state_->hasher.join();
}

std::span<char> StreamDigest::space(std::size_t size) {
  size = std::min(size, kBlock);
  if (kBlock - state_->current->used < size) state_->pass_on_current();
  Block& block = *state_->current;
  return {block.bytes.get() + block.used, size};
}

void StreamDigest::commit(std::size_t count) {
  Block& block = *state_->current;
  block.used += std::min(count, kBlock - block.used);
  if (block.used == kBlock) state_->pass_on_current();
}

std::string StreamDigest::finish() {
  State& s = *state_;
  if (s.hasher.joinable()) {
    {
      std::lock_guard guard(s.lock);
      s.finishing = true;
    }
    s.changed.notify_all();
    s.hasher.join();  // every filled block is hashed before the thread ends
  }
  s.hash(*s.current);
  s.current->used = 0;
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(s.context.get(), digest.data(), &length);
  return hex_digest(digest);
}

}  // namespace qorv
