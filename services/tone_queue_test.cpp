/*
 * Checks the ring's byte layout, its limit and its detached state. The tests own the ring array,
 * so they can look at the raw bytes behind the queue.
 */
#include "services/tone_queue.h"

#include <gtest/gtest.h>

#include <array>

namespace tarvol {
namespace {

TEST(ToneQueue, RecordsWrapAroundTheRingLowByteFirst) {
  std::array<std::uint8_t, ToneQueue::kRingBytes> ring{};
  ToneQueue queue;
  queue.Attach(ring);
  // 38 records move both positions to byte 190, two bytes before the end.
  for (int i = 0; i < 38; ++i) {
    ASSERT_TRUE(queue.Put({1, static_cast<std::uint16_t>(i), 0}));
    ASSERT_EQ(queue.Take().length, i);
  }
  // 38 * 5 = 190, so this record puts two bytes at the end of the ring and three at its start.
  ASSERT_TRUE(queue.Put({1, 0x1234, 0x5678}));
  EXPECT_EQ(ring[190], 0x01);
  EXPECT_EQ(ring[191], 0x34);
  EXPECT_EQ(ring[0], 0x12);
  EXPECT_EQ(ring[1], 0x78);
  EXPECT_EQ(ring[2], 0x56);
  EXPECT_EQ(queue.BytesInUse(), 5u);
  EXPECT_EQ(queue.Take(), (ToneRecord{1, 0x1234, 0x5678}));
  EXPECT_TRUE(queue.Empty());
}

TEST(ToneQueue, AcceptsWhileAtMost187BytesAreInUse) {
  std::array<std::uint8_t, ToneQueue::kRingBytes> ring{};
  ToneQueue queue;
  queue.Attach(ring);
  for (int i = 0; i < 38; ++i) ASSERT_TRUE(queue.Put({1, 7, 9})) << i;
  EXPECT_EQ(queue.BytesInUse(), 190u);
  // A copy of the whole ring, to show that a refused Put changes no byte.
  const auto before = ring;
  EXPECT_FALSE(queue.Put({1, 1, 1}));
  EXPECT_EQ(ring, before);
  EXPECT_EQ(queue.BytesInUse(), 190u);
  queue.Take();  // 185 in use: room again
  EXPECT_TRUE(queue.Put({1, 1, 1}));
  queue.Clear();
  EXPECT_TRUE(queue.Empty());
}

TEST(ToneQueue, DetachedQueueAcceptsNothing) {
  ToneQueue queue;
  // No ring was attached, so Put has to refuse before it touches a byte.
  EXPECT_FALSE(queue.Put({1, 1, 1}));
  EXPECT_TRUE(queue.Empty());
}

}  // namespace
}  // namespace tarvol
