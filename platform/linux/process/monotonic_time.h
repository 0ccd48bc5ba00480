#pragma once
// CLOCK_MONOTONIC in nanoseconds, and the sample count of the tone devices'
// stream as nanoseconds of it: the real clock the audio device and the
// silent clock are judged and paced by.

#include <time.h>

#include <cstdint>

#include "platform/sound/tone_time.h"

namespace tarvol::platform {

inline std::int64_t MonotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

inline timespec ToTimespec(std::int64_t nanoseconds) {
  return {static_cast<time_t>(nanoseconds / 1'000'000'000), static_cast<long>(nanoseconds % 1'000'000'000)};
}

// Samples at kToneSampleRate as nanoseconds. Exact: no rounding error builds
// up however long the clock runs.
inline std::int64_t FramesToNanoseconds(std::uint64_t frames) {
  return static_cast<std::int64_t>(frames / kToneSampleRate * 1'000'000'000 +
                                   frames % kToneSampleRate * 1'000'000'000 / kToneSampleRate);
}

}  // namespace tarvol::platform
