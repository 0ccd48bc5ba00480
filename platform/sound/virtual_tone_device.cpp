/*
 * Forwards the device's operations to a ToneTimeline and drives that timeline on the calling
 * thread. Each speaker or tick operation is first checked, then logged, then passed on. The flag
 * held_ plays the part of a lock: a call made in the wrong state throws std::logic_error instead
 * of blocking. Samples flow back from the timeline to the sink while time moves.
 */
#include "platform/sound/virtual_tone_device.h"

#include <stdexcept>
#include <string>

namespace tarvol::platform {

// The members are built in the order they are declared, so sink_ already holds the moved sink when
// it is tested, and synthesis_ exists before the timeline gets its address.
VirtualToneDevice::VirtualToneDevice(SampleSink sink, ToneSound sound, std::uint32_t sample_rate)
    : sink_(std::move(sink)),
      synthesis_(ToneTimeScale(sample_rate), sound.level),
      timeline_(ToneTimeScale(sample_rate), sink_ ? &synthesis_ : nullptr, sound.voice) {}

void VirtualToneDevice::SetSpeakerMode() {
  RequireHeldOrTick("SetSpeakerMode");
  Record(SpeakerEvent::Kind::kMode);
  timeline_.SetSpeakerMode();
}

void VirtualToneDevice::SetSpeakerDivisor(std::uint16_t divisor) {
  RequireHeldOrTick("SetSpeakerDivisor");
  Record(SpeakerEvent::Kind::kDivisor, divisor);
  timeline_.SetSpeakerDivisor(divisor);
}

void VirtualToneDevice::SetSpeakerGate(bool open) {
  RequireHeldOrTick("SetSpeakerGate");
  Record(open ? SpeakerEvent::Kind::kGateOpen : SpeakerEvent::Kind::kGateClosed);
  timeline_.SetSpeakerGate(open);
}

void VirtualToneDevice::StartTick(ToneTickHandler& handler) {
  RequireHeldOrTick("StartTick");
  Record(SpeakerEvent::Kind::kTickStarted);
  timeline_.StartTick(handler);
}

void VirtualToneDevice::StopTick() {
  RequireHeldOrTick("StopTick");
  Record(SpeakerEvent::Kind::kTickStopped);
  timeline_.StopTick();
}

void VirtualToneDevice::HoldTick() {
  if (held_ || timeline_.InTick()) throw std::logic_error("HoldTick nested or from the tick");
  held_ = true;
}

void VirtualToneDevice::CutSound() {
  if (held_ || timeline_.InTick()) throw std::logic_error("CutSound with the tick held or from the tick");
  Record(SpeakerEvent::Kind::kCut);
}

void VirtualToneDevice::ReleaseTick() {
  if (!held_) throw std::logic_error("ReleaseTick without HoldTick");
  held_ = false;
}

void VirtualToneDevice::WaitUntil(const std::function<bool()>& ready) {
  if (held_) throw std::logic_error("WaitUntil with the tick held");
  auto sink = [this](const float* samples, std::size_t n) { sink_({samples, n}); };
  for (;;) {
    // The condition is evaluated as if the tick were held, so it may itself operate the speaker or
    // start the tick.
    held_ = true;
    const bool done = ready();
    held_ = false;
    if (done) return;
    // Nothing the wait is for can change before a tick says so.
    notified_ = false;
    // The condition is looked at again only after a tick has called Notify; ticks without it just
    // let time pass.
    while (!notified_) {
      if (!timeline_.TickRunning()) throw std::logic_error("WaitUntil: no tick can end this wait");
      timeline_.RunNextTick(sink);
    }
  }
}

void VirtualToneDevice::AdvanceTo(std::uint64_t cycles) {
  if (held_) throw std::logic_error("AdvanceTo with the tick held");
  const std::uint64_t time = cycles * timeline_.Scale().cycle;
  // A time already past changes nothing. A time equal to now goes on, so that a tick started just
  // before, which is due at once, still runs.
  if (time < timeline_.Now()) return;
  timeline_.RunTicksThrough(time, [this](const float* samples, std::size_t n) { sink_({samples, n}); });
}

void VirtualToneDevice::FinishSamples(std::uint64_t count) {
  if (held_) throw std::logic_error("FinishSamples with the tick held");
  // The count runs from the device's first sample, not from this call.
  timeline_.FinishSamples(count, [this](const float* samples, std::size_t n) { sink_({samples, n}); });
}

void VirtualToneDevice::Record(SpeakerEvent::Kind kind, std::uint16_t divisor) {
  // The time is rounded down to whole input cycles, as the clock may stand between two of them.
  if (log_ != nullptr) log_->push_back({timeline_.NowInCycles(), kind, divisor});
}

void VirtualToneDevice::RequireHeldOrTick(const char* operation) const {
  // On the real devices an operation outside both would race the tick.
  if (!held_ && !timeline_.InTick()) throw std::logic_error(std::string(operation) + " without the tick held");
}

}  // namespace tarvol::platform
