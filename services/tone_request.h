#pragma once
// What a PlayTone request asks for, decided from its arguments alone: the
// checks and conversions that come before and after the wait, without the
// queue. The tone output and the companion command share it.

#include <cstdint>

#include "engine/single.h"

namespace tarvol {

inline constexpr std::uint32_t kSpeakerNumerator = 1193180;   // divisor = floor(this / frequency)
inline constexpr std::uint32_t kInputClockHz = 1193182;       // the speaker clock's input
inline constexpr std::uint32_t kCyclesPerTonePeriod = 2048;
inline constexpr std::uint32_t kCyclesPerClockTick = 65536;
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

TonePlan PlanTone(Whole frequency, Single duration);

}  // namespace tarvol
