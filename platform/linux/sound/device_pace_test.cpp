#include "platform/linux/sound/device_pace.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

namespace tarvol::platform {
namespace {

using Verdict = DevicePace::Verdict;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint64_t kBlock = 2048;
constexpr std::int64_t kBlockNanoseconds = kBlock * 1'000'000'000LL / kRate;  // 42.67 ms

// A device as its callbacks show it: when callback k comes, in nanoseconds
// from the first.
struct Device {
  std::string name;
  std::function<std::int64_t(std::int64_t k)> callback_time;
  Verdict expected;
  double noticed_within_seconds;  // of device time; 0: never noticed
};

// Feeds 60 s of callbacks; returns the verdict and the time it came at.
std::pair<Verdict, double> Judge(const Device& device) {
  DevicePace pace(kRate);
  const std::int64_t start = 1'000'000'000'000;  // CLOCK_MONOTONIC is far from 0
  for (std::int64_t k = 0;; ++k) {
    const std::int64_t t = device.callback_time(k);
    if (t > 60'000'000'000) return {Verdict::kKeepsTime, 60};
    const Verdict verdict = pace.Consumed(start + t, static_cast<std::uint64_t>(k + 1) * kBlock);
    if (verdict != Verdict::kKeepsTime) return {verdict, static_cast<double>(t) / 1e9};
  }
}

TEST(DevicePace, NoticesDevicesThatAreNoClockAndLeavesRealOnesAlone) {
  const std::int64_t b = kBlockNanoseconds;
  const Device devices[] = {
      {"steady", [=](std::int64_t k) { return k * b; }, Verdict::kKeepsTime, 0},
      // A sound server that buffers two seconds before its second request.
      {"late start", [=](std::int64_t k) { return k == 0 ? 0 : 2'000'000'000 + k * b; }, Verdict::kKeepsTime, 0},
      // Reads four blocks at once, every four blocks.
      {"bursts", [=](std::int64_t k) { return k / 4 * 4 * b; }, Verdict::kKeepsTime, 0},
      // ALSA's plugin for a sound server: takes eight blocks (341 ms) at once
      // as it starts, then waits until the server has played them and more.
      {"reads ahead as it starts", [=](std::int64_t k) { return k < 8 ? k * 100'000 : 890'000'000 + (k - 8) * b; },
       Verdict::kKeepsTime, 0},
      // The same after an underrun: held up for 600 ms, it fills its buffer
      // again at once.
      {"reads ahead after an underrun",
       [=](std::int64_t k) {
         const std::int64_t held = 200 * b + 600'000'000;
         return k < 200 ? k * b : k < 208 ? held + (k - 200) * 100'000 : held + (k - 207) * b;
       },
       Verdict::kKeepsTime, 0},
      // Held up by a busy machine: every 100th callback 150 ms late, then the
      // device catches up.
      {"held up", [=](std::int64_t k) { return k * b + (k % 100 == 0 ? 150'000'000 : 0); }, Verdict::kKeepsTime, 0},
      // A crystal 100 ppm fast: a real clock's drift.
      {"drifting", [=](std::int64_t k) { return k * b * 9999 / 10000; }, Verdict::kKeepsTime, 0},
      // Sleeps whole milliseconds: 42 ms for a block of 42.67.
      {"sleeps whole milliseconds", [](std::int64_t k) { return k * 42'000'000; }, Verdict::kTooFast, 20},
      {"5 % fast", [=](std::int64_t k) { return k * b * 100 / 105; }, Verdict::kTooFast, 6},
      {"swallows samples", [](std::int64_t k) { return k * 50'000; }, Verdict::kTooFast, 0.1},
      // Takes a block every millisecond: at once each time, a burst without end.
      {"reads ahead without end", [](std::int64_t k) { return k * 1'000'000; }, Verdict::kTooFast, 0.1},
      // Takes four blocks at once every block's length: four times real time.
      {"bursts too often", [=](std::int64_t k) { return k / 4 * b; }, Verdict::kTooFast, 1},
      {"half speed", [=](std::int64_t k) { return k * b * 2; }, Verdict::kTooSlow, 9},
      // Plays for four seconds, then crawls at a block a second.
      {"crawls", [=](std::int64_t k) { return k < 100 ? k * b : 100 * b + (k - 100) * 1'000'000'000; },
       Verdict::kTooSlow, 14},
  };
  for (const Device& device : devices) {
    const auto [verdict, at] = Judge(device);
    EXPECT_EQ(verdict, device.expected) << device.name << " (at " << at << " s)";
    if (device.expected != Verdict::kKeepsTime) {
      EXPECT_LE(at, device.noticed_within_seconds) << device.name;
    }
  }
}

}  // namespace
}  // namespace tarvol::platform
