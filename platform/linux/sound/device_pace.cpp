#include "platform/linux/sound/device_pace.h"

#include <algorithm>

namespace tarvol::platform {

DevicePace::Verdict DevicePace::Consumed(std::int64_t now, std::uint64_t frames) {
  if (verdict_ != Verdict::kKeepsTime) return verdict_;
  if (!started_) {
    started_ = true;
    first_time_ = window_time_ = now;
    first_frames_ = window_frames_ = previous_frames_ = frames;
    previous_time_ = now;
    return verdict_;
  }
  // A callback that comes within a quarter of its own block's length after
  // the one before took its block at once, reading ahead.
  const std::int64_t block = FramesToNanoseconds(frames - previous_frames_);
  burst_ = now - previous_time_ < block / 4 ? burst_ + block : 0;
  longest_burst_ = std::max(longest_burst_, burst_);
  previous_time_ = now;
  previous_frames_ = frames;
  if (burst_ > kLongestBurstNanoseconds) return verdict_ = Verdict::kTooFast;

  // A late or held-up callback lowers the lead for good (what it missed is
  // gone: the device's own clock went on); a device running fast raises it
  // without end.
  const std::int64_t lead = FramesToNanoseconds(frames - first_frames_) - (now - first_time_);
  least_lead_ = std::min(least_lead_, lead);
  if (lead - least_lead_ > kFastLeadNanoseconds + longest_burst_) return verdict_ = Verdict::kTooFast;

  if (now - window_time_ >= kWindowNanoseconds) {
    const bool slow = FramesToNanoseconds(frames - window_frames_) <
                      kSlowShare * static_cast<double>(now - window_time_);
    if (slow && last_window_slow_) return verdict_ = Verdict::kTooSlow;
    last_window_slow_ = slow;
    window_time_ = now;
    window_frames_ = frames;
  }
  return verdict_;
}

}  // namespace tarvol::platform
