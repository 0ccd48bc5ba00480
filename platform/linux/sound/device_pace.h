#pragma once
// DevicePace: whether an audio device consumes its samples at the pace of
// real time. Some "devices" are no clock at all: a null device swallows
// samples hundreds of times faster than they would sound, a device that
// sleeps in whole milliseconds runs a few percent fast, a stalled one crawls.
// The tone clock must not follow them. A real device's own clock stays the
// master, its small drift and its bursts accepted: the judgement allows for
// a late start (a server that buffers a few seconds before it asks again),
// for callbacks held up by a busy machine, and for a device that reads a
// few blocks ahead at once (ALSA's plugin for a sound server takes four
// blocks of 85 ms as it starts, and again after an underrun).
//
// What tells a burst from a null device is that a burst ends: a real device
// takes at most its buffer at once and then waits for it to play. So the
// lead a device may run up is the fast limit plus the most it ever took at
// once, and a device that goes on taking blocks at once beyond any real
// buffer is no clock.
//
// Fed once per buffer from the audio callback: no allocation, no lock, no
// system call.

#include <array>
#include <cstdint>

namespace tarvol::platform {

class DevicePace {
 public:
  enum class Verdict { kKeepsTime, kTooFast, kTooSlow };

  // Faster: the device has taken this much more than real time allows, beyond
  // the least lead it ever had and the most it took at once; or it took more
  // than kLongestBurstNanoseconds of sound at once (after the burst's first
  // block: room for the plugin's four blocks of 85 ms, and a null device is
  // found out before it has swallowed a whole tone more). Slower: in each of
  // two windows in a row it took less than this share of their length.
  static constexpr std::int64_t kFastLeadNanoseconds = 250'000'000;
  static constexpr std::int64_t kLongestBurstNanoseconds = 300'000'000;
  static constexpr std::int64_t kWindowNanoseconds = 4'000'000'000;
  static constexpr double kSlowShare = 0.8;

  explicit DevicePace(std::uint32_t sample_rate) : rate_(sample_rate) {}

  // The device has consumed `frames` in all, as of `now` (CLOCK_MONOTONIC,
  // nanoseconds). Once the verdict is not kKeepsTime it stays.
  Verdict Consumed(std::int64_t now, std::uint64_t frames);

 private:
  std::int64_t FramesToNanoseconds(std::uint64_t frames) const {
    return static_cast<std::int64_t>(frames / rate_ * 1'000'000'000 + frames % rate_ * 1'000'000'000 / rate_);
  }

  std::uint32_t rate_;
  Verdict verdict_ = Verdict::kKeepsTime;
  bool started_ = false;
  std::int64_t first_time_ = 0;
  std::uint64_t first_frames_ = 0;
  std::int64_t least_lead_ = 0;  // sound taken minus time passed, at its least
  // The callback before this one, the sound taken in the burst under way
  // (callbacks that came at once, after its first), and the longest burst.
  std::int64_t previous_time_ = 0;
  std::uint64_t previous_frames_ = 0;
  std::int64_t burst_ = 0;
  std::int64_t longest_burst_ = 0;
  // The current window: where it began, and whether the one before was slow.
  std::int64_t window_time_ = 0;
  std::uint64_t window_frames_ = 0;
  bool last_window_slow_ = false;
};

}  // namespace tarvol::platform
