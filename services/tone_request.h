#pragma once
// What a PlayTone request asks for, decided from its arguments alone: the
// checks and conversions that come before and after the wait, without the
// queue. The tone output and the companion command share it.

#include <algorithm>
#include <cstdint>

#include "engine/numeric.h"
#include "engine/single.h"

namespace tarvol {

inline constexpr std::uint32_t kSpeakerNumerator = 1193180;  // divisor = floor(this / frequency)
inline constexpr Whole kLowestFrequency = 37;

enum class ToneAction {
  kRaiseError,  // `error` before any wait; nothing queued, queued tones play on
  kStopTones,   // duration +0: silence everything
  kNothing,     // fewer than one tone period: no wait, no effect
  kQueue,       // wait for the tone ahead, then queue (or raise `error`)
};

struct TonePlan {
  ToneAction action = ToneAction::kNothing;
  // With kRaiseError: 5 or 6, raised at once. With kQueue: 0, or 5 for a
  // frequency below 37, raised only after the wait.
  int error = 0;
  std::uint16_t length = 0;   // with kQueue: tone periods, 1..65535
  std::uint16_t divisor = 0;  // with kQueue and no error: 36..32248
};

// Always inline: the walk asks at every tone with the same duration, so the
// duration's checks fold away there, and a caller that never reads the
// divisor does not pay its division.
[[gnu::always_inline]] inline TonePlan PlanTone(Whole frequency, Single duration) {
  const std::uint32_t bits = BitsOf(duration);
  // Sign: any negative duration, -0 included.
  if (bits & 0x80000000u) return {ToneAction::kRaiseError, kIllegalFunctionCall, 0, 0};
  // Zero: +0, or a value so small that its upper 16 bits are all zero.
  if ((bits >> 16) == 0) return {ToneAction::kStopTones, 0, 0, 0};
  // Range: the 32-bit conversion fails beyond its range (NaN and infinity too).
  const auto whole = RoundHalfEvenToInt32(duration);
  if (!whole) return {ToneAction::kRaiseError, kOverflow, 0, 0};
  if (*whole > 65535) return {ToneAction::kRaiseError, kIllegalFunctionCall, 0, 0};
  // Count: 22 x duration is exact in binary64; it fits 32 bits after the test above.
  const std::int32_t count = std::min<std::int32_t>(*RoundHalfEvenToInt32(22.0 * duration), 65535);
  if (count == 0) return {ToneAction::kNothing, 0, 0, 0};
  // Record: a whole clock tick becomes 33 tone periods.
  const auto length = static_cast<std::uint16_t>(std::min<std::int32_t>(count + count / 2, 65535));
  if (frequency < kLowestFrequency) return {ToneAction::kQueue, kIllegalFunctionCall, length, 0};
  const auto divisor = static_cast<std::uint16_t>(kSpeakerNumerator / static_cast<std::uint32_t>(frequency));
  return {ToneAction::kQueue, 0, length, divisor};
}

}  // namespace tarvol
