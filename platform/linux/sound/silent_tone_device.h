#pragma once
// The silent clock: a ToneDevice that makes no sound. Its ticks run on a
// thread of its own at the times CLOCK_MONOTONIC gives them, in steps of
// about 10.7 ms, so that the melody keeps its pace without sound. It runs
// where no audio device can be had, and takes over from an audio device
// that went away, stopped or keeps no time (SystemToneDevice's fallback),
// from the very tick that device would have run next: no tone is lost or
// heard twice.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "platform/linux/sound/tick_lock.h"
#include "platform/sound/tone_timeline.h"
#include "platform/tone_device.h"

namespace tarvol::platform {

class SilentToneDevice final : public ToneDevice {
 public:
  // A clock of its own, at time 0 now.
  SilentToneDevice();
  // Takes `timeline` over (its synthesis is dropped). Its stream time
  // (Emitted()) was due at `due_at`, in CLOCK_MONOTONIC nanoseconds: ticks
  // already due then run at once, in a burst, so that the melody keeps its
  // pace across a device that stalled before it was given up (up to two
  // seconds are caught up; after a longer stall the clock goes on from now).
  SilentToneDevice(std::unique_ptr<ToneTimeline> timeline, std::int64_t due_at);
  // Stops the clock's thread.
  ~SilentToneDevice() override;
  SilentToneDevice(const SilentToneDevice&) = delete;
  SilentToneDevice& operator=(const SilentToneDevice&) = delete;

  // Starts the clock's thread; no tick runs before. Apart from the
  // construction so that a device that hands over to this one can make it
  // known to its own tick handler's calls first.
  void Start();

  void SetSpeakerMode() override { timeline_->SetSpeakerMode(); }
  void SetSpeakerDivisor(std::uint16_t divisor) override { timeline_->SetSpeakerDivisor(divisor); }
  void SetSpeakerGate(bool open) override { timeline_->SetSpeakerGate(open); }
  void StartTick(ToneTickHandler& handler) override { timeline_->StartTick(handler); }
  void StopTick() override { timeline_->StopTick(); }
  void HoldTick() override { tick_lock_.lock(); }
  void ReleaseTick() override { tick_lock_.unlock(); }
  // Nothing is held ahead: a stop is silent at once.
  void CutSound() override {}
  void WaitUntil(const std::function<bool()>& ready) override;
  void Notify() override { wakeup_.Post(); }
  std::uint64_t Now() override { return now_cycles_.load(std::memory_order_acquire); }

 private:
  void Run();

  std::unique_ptr<ToneTimeline> timeline_;
  std::int64_t start_;  // CLOCK_MONOTONIC at stream time 0
  TickLock tick_lock_;  // held by the clock's thread while it runs the ticks
  Wakeup wakeup_;
  std::atomic<std::uint64_t> now_cycles_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tarvol::platform
