#include "services/tone_request.h"

#include <algorithm>

#include "engine/numeric.h"

namespace tarvol {

TonePlan PlanTone(Whole frequency, Single duration) {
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
