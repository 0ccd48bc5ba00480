#include "platform/linux/sound/silent_tone_device.h"

#include <mutex>
#include <utility>

#include "platform/linux/process/monotonic_time.h"
#include "platform/linux/process/thread_signals.h"

namespace tarvol::platform {

namespace {

// The clock's step: about 10.7 ms, so that its ticks come close to their times.
constexpr int kStepFrames = 512;
// A wait looks again at least this often, Notify or not.
constexpr long kWaitSliceNanoseconds = 200'000'000;
// Ticks this far behind are caught up in a burst; further behind (a machine
// that was suspended), the clock goes on from now.
constexpr std::int64_t kLongestCatchUpNanoseconds = 2'000'000'000;

}  // namespace

SilentToneDevice::SilentToneDevice()
    : SilentToneDevice(std::make_unique<ToneTimeline>(ToneTimeScale(kToneSampleRate), nullptr),
                       MonotonicNanoseconds()) {}

SilentToneDevice::SilentToneDevice(std::unique_ptr<ToneTimeline> timeline, std::int64_t due_at)
    : timeline_(std::move(timeline)),
      start_(due_at - FramesToNanoseconds(timeline_->Emitted())),
      now_cycles_(timeline_->NowInCycles()) {
  timeline_->DropSynthesis();
}

SilentToneDevice::~SilentToneDevice() {
  if (!thread_.joinable()) return;
  stop_.store(true, std::memory_order_release);
  thread_.join();
}

void SilentToneDevice::Start() {
  thread_ = StartThread([this] { Run(); });
}

void SilentToneDevice::WaitUntil(const std::function<bool()>& ready) {
  for (;;) {
    {
      const std::lock_guard<TickLock> held(tick_lock_);
      if (ready()) return;
    }
    wakeup_.Wait(kWaitSliceNanoseconds);
  }
}

void SilentToneDevice::Run() {
  std::uint64_t frames = timeline_->Emitted();
  while (!stop_.load(std::memory_order_acquire)) {
    std::int64_t deadline = start_ + FramesToNanoseconds(frames + kStepFrames);
    const std::int64_t now = MonotonicNanoseconds();
    if (now - deadline > kLongestCatchUpNanoseconds) {
      start_ += now - deadline;
      deadline = now;
    }
    const timespec wake = ToTimespec(deadline);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR) {
    }
    const std::lock_guard<TickLock> held(tick_lock_);
    timeline_->Render(nullptr, kStepFrames);
    now_cycles_.store(timeline_->NowInCycles(), std::memory_order_release);
    frames += kStepFrames;
  }
}

}  // namespace tarvol::platform
