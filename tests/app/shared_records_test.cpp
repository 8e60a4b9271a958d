/*
 * Checks three small building blocks: a value that can be set once, a slot that is emptied by
 * taking from it, and the token made from random bytes. The token tests pass in their own byte
 * source, which makes the result predictable and lets the source fail.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/locked_slot.h"
#include "app/save_token.h"
#include "app/set_once.h"

namespace qorv {
namespace {

TEST(SetOnce, FirstSetWinsEvenWhenThreadsRace) {
  SetOnce<std::string> origin;
  EXPECT_EQ(origin.get(), nullptr);
  std::atomic<int> stored{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      // Every thread offers a different address, so exactly one set may report success.
      if (origin.set("http://127.0.0.1:" + std::to_string(5000 + i) + "/")) ++stored;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(stored.load(), 1);
  ASSERT_NE(origin.get(), nullptr);
  const std::string first = *origin.get();
  EXPECT_FALSE(origin.set("http://127.0.0.1:1/"));
  EXPECT_EQ(*origin.get(), first);
}

TEST(LockedSlot, TakeEmptiesAndStoreReplaces) {
  LockedSlot<std::unique_ptr<int>> slot;
  EXPECT_FALSE(slot.take().has_value());
  slot.store(std::make_unique<int>(1));
  slot.store(std::make_unique<int>(2));
  auto taken = slot.take();
  ASSERT_TRUE(taken.has_value());
  // The second store replaced the first value instead of queueing behind it.
  EXPECT_EQ(**taken, 2);
  EXPECT_FALSE(slot.take().has_value());
}

TEST(SaveToken, IsTheRandomBytesInLowerCaseHexInOrder) {
  auto token = make_save_token([](std::span<std::byte> out) {
    // Byte i is i * 8 + 10, so the first four are 0a, 12, 1a and 22; the differing values would
    // expose swapped bytes or digits.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::byte>(i * 8 + 0x0a);
    return true;
  });
  ASSERT_TRUE(token.has_value());
  // Two digits for each of 32 bytes.
  ASSERT_EQ(token->size(), 64u);
  EXPECT_EQ(token->substr(0, 8), "0a121a22");
  EXPECT_EQ(token->substr(60), "fa02");  // bytes 30 and 31 (258 wraps to 2)
}

TEST(SaveToken, NoneWhenTheSystemHasNoRandomBytes) {
  EXPECT_FALSE(make_save_token([](std::span<std::byte>) { return false; }).has_value());
}

}  // namespace
}  // namespace qorv
