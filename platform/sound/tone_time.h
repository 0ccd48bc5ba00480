#pragma once
// Exact time for a tone device that renders at a given sample rate. One unit
// is 1 / (1193182 * rate / g) s, g = gcd(1193182, rate), so that an input
// cycle and a sample are both whole numbers of units and no time is ever
// rounded: at 48000 Hz a cycle is 24000 units and a sample 596591. A 64-bit
// count of units lasts more than ten years.

#include <cstdint>
#include <numeric>

#include "platform/tone_device.h"

namespace tarvol::platform {

inline constexpr std::uint32_t kToneSampleRate = 48000;  // what every tone device renders

struct ToneTimeScale {
  explicit constexpr ToneTimeScale(std::uint32_t rate)
      : sample_rate(rate),
        cycle(rate / std::gcd(kSpeakerClockHz, rate)),
        sample(kSpeakerClockHz / std::gcd(kSpeakerClockHz, rate)) {}

  std::uint32_t sample_rate;
  std::uint64_t cycle;   // units per input cycle
  std::uint64_t sample;  // units per sample
};

}  // namespace tarvol::platform
