/*
 * Checks PlanTone on its own, with no queue, device or clock. Tables of frequencies and durations
 * are compared with the action, error, length and divisor of the returned plan. Together they pin
 * down the order of the decisions: the duration is judged first, and the frequency matters only
 * when there is something to queue.
 */
#include "services/tone_request.h"

#include <gtest/gtest.h>

#include <limits>

namespace tarvol {
namespace {

TEST(PlanTone, FrequencyGivesTheTruncatedDivisor) {
  // For example 1193180 / 261 = 4571.6 gives 4571; rounding to nearest would give 4572.
  const std::pair<Whole, std::uint16_t> cases[] = {{37, 32248}, {110, 10847}, {261, 4571},
                                                   {440, 2711}, {1760, 677},  {32767, 36}};
  for (auto [frequency, divisor] : cases) {
    const TonePlan plan = PlanTone(frequency, 5);
    EXPECT_EQ(plan.action, ToneAction::kQueue);
    EXPECT_EQ(plan.error, 0);
    EXPECT_EQ(plan.divisor, divisor) << frequency;
    // The length depends on the duration alone: 110 + 55 for each frequency.
    EXPECT_EQ(plan.length, 165);
  }
}

TEST(PlanTone, FrequencyBelow37IsRefusedAfterTheWait) {
  for (Whole frequency : {36, 0, -1, -32768}) {
    const TonePlan plan = PlanTone(frequency, 5);
    // The action stays kQueue, not kRaiseError, because the caller has to wait for its turn before
    // it raises the error.
    EXPECT_EQ(plan.action, ToneAction::kQueue) << frequency;
    EXPECT_EQ(plan.error, 5);
  }
}

TEST(PlanTone, DurationGivesTheLengthInTonePeriods) {
  // 0x1p-134f is not zero, but its bits are 0x00008000, so the test of the upper half treats it as
  // zero. At the top, 43689 + 21844 = 65533 still fits, while 43691 + 21845 = 65536 is held at
  // 65535.
  struct Case {
    Single duration;
    ToneAction action;
    int error;
    std::uint16_t length;
  } cases[] = {
      {+0.0f, ToneAction::kStopTones, 0, 0},
      {0x1p-134f, ToneAction::kStopTones, 0, 0},  // upper 16 bits zero
      {-0.0f, ToneAction::kRaiseError, 5, 0},
      {-1, ToneAction::kRaiseError, 5, 0},
      {0.02f, ToneAction::kNothing, 0, 0},
      // length = c + c / 2, the half of an odd count c rounded down
      {0.05f, ToneAction::kQueue, 0, 1},   // c = 1
      {0.14f, ToneAction::kQueue, 0, 4},   // c = 3
      {0.25f, ToneAction::kQueue, 0, 9},   // c = 6 (5.5 to even)
      {0.5f, ToneAction::kQueue, 0, 16},   // c = 11
      {0.75f, ToneAction::kQueue, 0, 24},  // c = 16 (16.5 to even)
      {1, ToneAction::kQueue, 0, 33},
      {5, ToneAction::kQueue, 0, 165},
      {1985.86f, ToneAction::kQueue, 0, 65533},    // c = 43689
      {1985.89f, ToneAction::kQueue, 0, 65535},    // c = 43690, the first to reach 65535
      {1985.9545f, ToneAction::kQueue, 0, 65535},  // c = 43691: 65536 held at 65535
      {65535.49609375f, ToneAction::kQueue, 0, 65535},
      {65535.5f, ToneAction::kRaiseError, 5, 0},
      {1e9f, ToneAction::kRaiseError, 5, 0},
      {1e10f, ToneAction::kRaiseError, 6, 0},  // beyond 32 bits
      {std::numeric_limits<Single>::infinity(), ToneAction::kRaiseError, 6, 0},
  };
  for (const Case& c : cases) {
    const TonePlan plan = PlanTone(440, c.duration);
    EXPECT_EQ(plan.action, c.action) << c.duration;
    EXPECT_EQ(plan.error, c.error) << c.duration;
    EXPECT_EQ(plan.length, c.length) << c.duration;
  }
}

TEST(PlanTone, ZeroAndTinyDurationsIgnoreTheFrequency) {
  // Both durations are settled before the frequency is compared with 37, so no error 5 appears.
  EXPECT_EQ(PlanTone(0, +0.0f).action, ToneAction::kStopTones);
  EXPECT_EQ(PlanTone(-5, 0.02f).action, ToneAction::kNothing);
}

}  // namespace
}  // namespace tarvol
