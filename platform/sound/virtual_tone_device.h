#pragma once
// VirtualToneDevice: a tone device on a virtual clock, for tests and the
// offline renderer. Its time advances only while the program's thread waits
// on it (WaitUntil runs the ticks one by one, on the waiting thread) or when
// the owner moves it on (AdvanceTo, for a scripted keyboard). It can log the
// speaker's operations with their times and synthesise the very samples an
// audio device would play.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "platform/sound/band_limited_square.h"
#include "platform/sound/speaker_voice.h"
#include "platform/sound/tone_timeline.h"
#include "platform/tone_device.h"

namespace tarvol::platform {

// One speaker or tick operation as the device received it.
struct SpeakerEvent {
  enum class Kind { kMode, kDivisor, kGateOpen, kGateClosed, kTickStarted, kTickStopped, kCut };
  std::uint64_t time = 0;  // input cycles
  Kind kind = Kind::kMode;
  std::uint16_t divisor = 0;  // with kDivisor
  friend bool operator==(const SpeakerEvent&, const SpeakerEvent&) = default;
};

class VirtualToneDevice final : public ToneDevice {
 public:
  // Receives the synthesised samples in order, a block at a time.
  using SampleSink = std::function<void(std::span<const float>)>;

  // Without a sink nothing is synthesised: the device keeps time and ticks.
  // The samples sound as `sound` says, as on the audio device, and come at
  // `sample_rate` per second.
  explicit VirtualToneDevice(SampleSink sink = {}, ToneSound sound = {}, std::uint32_t sample_rate = kToneSampleRate);

  void SetSpeakerMode() override;
  void SetSpeakerDivisor(std::uint16_t divisor) override;
  void SetSpeakerGate(bool open) override;
  void StartTick(ToneTickHandler& handler) override;
  void StopTick() override;
  void HoldTick() override;
  void ReleaseTick() override;
  // Nothing is held ahead: every sample is final once written. Logged, and
  // refused (std::logic_error) with the tick held or from the tick.
  void CutSound() override;
  // Runs ticks until `ready` holds; throws std::logic_error when it cannot
  // (the tick stopped with `ready` still false): the program would hang.
  void WaitUntil(const std::function<bool()>& ready) override;
  void Notify() override { notified_ = true; }
  std::uint64_t Now() override { return timeline_.NowInCycles(); }

  // Lets time pass up to `cycles`, running every tick due by then.
  void AdvanceTo(std::uint64_t cycles);
  // Writes every sample before sample `count` to the sink, letting time pass
  // (ticks and all) to that sample's time. Afterwards only later samples follow.
  void FinishSamples(std::uint64_t count);
  std::uint64_t SamplesWritten() const { return timeline_.Emitted(); }

  // Whether the tick runs, and how many ticks ran so far.
  bool TickRunning() const { return timeline_.TickRunning(); }
  std::uint64_t TicksRun() const { return timeline_.TicksRun(); }
  bool Held() const { return held_; }

  // Every operation from now on is appended to `log` (null: none).
  void LogEvents(std::vector<SpeakerEvent>* log) { log_ = log; }

 private:
  void Record(SpeakerEvent::Kind kind, std::uint16_t divisor = 0);
  void RequireHeldOrTick(const char* operation) const;

  SampleSink sink_;
  BandLimitedSquare synthesis_;
  ToneTimeline timeline_;
  std::vector<SpeakerEvent>* log_ = nullptr;
  bool held_ = false;
  bool notified_ = false;
};

}  // namespace tarvol::platform
