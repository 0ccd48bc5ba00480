#include "engine/random.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarvol {
namespace {

struct WorkedStep {
  std::uint32_t state;
  Single draw5, draw2, draw8;
};

// The generator's first eight steps from its default state, with the draws
// that each new state would give for n = 5, 2 and 8.
TEST(RandomGenerator, StepsFromTheDefaultStateGiveTheWorkedValues) {
  const WorkedStep steps[] = {
      {0xB49EC3, 4, 2, 6}, {0x888E7A, 3, 2, 5}, {0x945B55, 3, 2, 5}, {0x4A20C4, 2, 1, 3},
      {0x4D4C77, 2, 1, 3}, {0xC6555E, 4, 2, 7}, {0x0396A9, 1, 1, 1}, {0xC2BEC8, 4, 2, 7},
  };
  RandomGenerator generator;
  EXPECT_EQ(generator.RandomState(), 0x050000u);
  for (const WorkedStep& step : steps) {
    const std::uint32_t before = generator.RandomState();
    const Single value = generator.NextRandom();
    EXPECT_EQ(generator.RandomState(), step.state);
    EXPECT_EQ(value, static_cast<Single>(step.state) / 16777216.0f);
    for (auto [n, expected] : {std::pair<Single, Single>{5, step.draw5}, {2, step.draw2}, {8, step.draw8}}) {
      RandomGenerator again;
      again.SetRandomState(before);
      EXPECT_EQ(again.DrawIndex(n), expected) << "state " << std::hex << step.state << " n " << n;
    }
  }
}

TEST(RandomGenerator, FirstValueIsExact) {
  RandomGenerator generator;
  EXPECT_EQ(BitsOf(generator.NextRandom()), 0x3F349EC3u);  // 0.705547511577606201171875
}

TEST(RandomGenerator, SeedingSetsBitsEightToTwentyThree) {
  struct Case {
    Whole song;
    std::uint32_t seeded, first;
  } cases[] = {
      {0, 0x000000, 0xC39EC3},  {1, 0x000100, 0x079BC3},    {12345, 0x303900, 0x56F3C3},
      {-1, 0xFFFF00, 0x7FA1C3}, {1280, 0x050000, 0xB49EC3},
  };
  for (const Case& c : cases) {
    RandomGenerator generator;
    generator.SeedGenerator(c.song);
    EXPECT_EQ(generator.RandomState(), c.seeded) << c.song;
    EXPECT_EQ(SongOfState(generator.RandomState() | 0xAB), c.song);  // read back, the low bits aside
    generator.NextRandom();
    EXPECT_EQ(generator.RandomState(), c.first) << c.song;
  }
  RandomGenerator generator;
  generator.SetRandomState(0x1234AB);
  generator.SeedGenerator(0);
  EXPECT_EQ(generator.RandomState(), 0x0000ABu);  // bits 0..7 survive
  EXPECT_EQ(SongOfState(kDefaultRandomState), 1280);
  EXPECT_EQ(SongOfState(0x800000), -32768);
}

TEST(RandomGenerator, SeedingWith1280DrawsLikeTheDefaultState) {
  RandomGenerator seeded, fresh;
  seeded.SeedGenerator(1280);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(seeded.DrawIndex(5), fresh.DrawIndex(5));
}

TEST(RandomGenerator, HasTheFullPeriod) {
  RandomGenerator generator;
  const std::uint32_t start = generator.RandomState();
  std::uint32_t steps = 0;
  do {
    generator.NextRandom();
    ++steps;
  } while (generator.RandomState() != start && steps <= (1u << 24));
  EXPECT_EQ(steps, 1u << 24);
}

// The draw in whole numbers against the rule itself, the floor of the exact
// binary64 product of the value and n, for every state of the full period.
TEST(RandomGenerator, DrawIndexIsTheFloorOfTheExactProductForEveryState) {
  for (Single n : {2.0f, 5.0f, 8.0f}) {
    RandomGenerator generator;
    std::uint32_t mismatches = 0, first_mismatch = 0;
    for (std::uint32_t step = 0; step < (1u << 24); ++step) {
      const Single drawn = generator.DrawIndex(n);
      const double value = static_cast<double>(generator.RandomState()) / 16777216.0;
      const Single rule = static_cast<Single>(std::floor(value * static_cast<double>(n)) + 1.0);
      if (drawn != rule && mismatches++ == 0) first_mismatch = generator.RandomState();
    }
    EXPECT_EQ(mismatches, 0u) << "n " << n << ", first at state " << std::hex << first_mismatch;
    EXPECT_EQ(generator.RandomState(), kDefaultRandomState) << "every state drawn once";
  }
  // A Single that is no whole number keeps the exact product too.
  RandomGenerator generator;
  const Single drawn = generator.DrawIndex(2.5f);
  EXPECT_EQ(drawn, std::floor(static_cast<double>(generator.RandomState()) / 16777216.0 * 2.5) + 1.0);
}

// The state whose step gives `next`: the multiplier is odd, so it has an
// inverse modulo 2^24.
std::uint32_t PredecessorOf(std::uint32_t next) {
  std::uint32_t inverse = kRandomMultiplier;  // Newton's iteration doubles the good bits
  for (int i = 0; i < 5; ++i) inverse *= 2 - kRandomMultiplier * inverse;
  return ((next - kRandomIncrement) * inverse) & kRandomStateMask;
}

TEST(RandomGenerator, DrawsStayWithinOneToN) {
  for (Single n : {2.0f, 5.0f, 8.0f}) {
    RandomGenerator lowest, highest;
    lowest.SetRandomState(PredecessorOf(0));
    highest.SetRandomState(PredecessorOf(0xFFFFFF));
    EXPECT_EQ(lowest.DrawIndex(n), 1) << n;
    EXPECT_EQ(lowest.RandomState(), 0u);
    EXPECT_EQ(highest.DrawIndex(n), n) << n;  // 1 - 2^-24 times 5 floors to 4
  }
}

}  // namespace
}  // namespace tarvol
