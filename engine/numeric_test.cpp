/*
 * Checks ties, range edges and non-finite input for the rounding to 16-bit and 32-bit whole
 * numbers, and the floor through both its truncating and its library branch.
 */
#include "engine/numeric.h"

#include <gtest/gtest.h>

#include <limits>

namespace tarvol {
namespace {

TEST(RoundToWhole, RoundsHalfToEvenWithinSixteenBits) {
  struct Case {
    double x;
    std::optional<Whole> expected;
  } cases[] = {
      {2.5, 2},
      {3.5, 4},
      {-2.5, -2},
      {440.5, 440},
      {32767.49f, 32767},
      {32767.5, std::nullopt},
      {-32768.5, -32768},
      {-32768.51f, std::nullopt},
      {-0.0, 0},
      {0.49999997f, 0},
      {1e10, std::nullopt},
      {std::numeric_limits<double>::infinity(), std::nullopt},
      {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
  };
  // NaN fails both range comparisons, so the negated test returns empty before any cast.
  for (const Case& c : cases) EXPECT_EQ(RoundHalfEvenToWhole(c.x), c.expected) << c.x;
}

TEST(RoundToWhole, ThirtyTwoBitDestination) {
  EXPECT_EQ(RoundHalfEvenToInt32(65535.5), 65536);
  // Floats just below 2^31 lie 128 apart, so this is the largest that fits.
  EXPECT_EQ(RoundHalfEvenToInt32(2147483520.0f), 2147483520);
  EXPECT_EQ(RoundHalfEvenToInt32(2147483648.0f), std::nullopt);
  EXPECT_EQ(RoundHalfEvenToInt32(-2147483648.0), std::numeric_limits<std::int32_t>::min());
}

TEST(FloorToWhole, IsExact) {
  EXPECT_EQ(FloorToWhole(4.999999701976776), 4);
  // Truncation would give 0 here, so negatives must go to std::floor.
  EXPECT_EQ(FloorToWhole(-0.5), -1);
  EXPECT_EQ(FloorToWhole(0x1p60 + 0x1p8), 0x1p60 + 0x1p8);
}

}  // namespace
}  // namespace tarvol
