#pragma once
// ToneTimeline: the tick logic that every tone device shares. It keeps the
// device's time in exact units (ToneTimeScale), runs the tick handler at
// every tone period at its exact time, stamps each speaker operation with
// the time at which it was made, and hands the speaker's changes to the
// synthesis (or to nothing, on a silent clock), whose samples it passes
// through the voice's filter: every device sounds the same.
//
// A sample is written once the time has passed it: every change that reaches
// it is then known (the synthesis delays its sound by kHalfWidth samples for
// that). The caller serialises all access: a real device under its tick
// lock, a virtual one on one thread.

#include <cstddef>
#include <cstdint>

#include "platform/sound/band_limited_square.h"
#include "platform/sound/speaker_voice.h"
#include "platform/sound/tone_time.h"
#include "platform/tone_device.h"

namespace tarvol::platform {

class ToneTimeline {
 public:
  // `synthesis` may be null: the timeline then keeps time and ticks only.
  // Its samples are heard through `voice`.
  ToneTimeline(ToneTimeScale scale, BandLimitedSquare* synthesis, SpeakerVoice voice = SpeakerVoice::kIdeal);

  // The operations of ToneDevice, at the current time.
  void SetSpeakerMode();
  void SetSpeakerDivisor(std::uint16_t divisor);
  void SetSpeakerGate(bool open);
  void StartTick(ToneTickHandler& handler);
  void StopTick();
  bool TickRunning() const { return handler_ != nullptr; }
  // Whether the handler is running now, and how many ticks it ran so far.
  bool InTick() const { return in_tick_; }
  // The time of the next tick, while the tick runs.
  std::uint64_t NextTick() const { return next_tick_; }
  std::uint64_t TicksRun() const { return ticks_run_; }

  // The current time, in units and in whole input cycles.
  std::uint64_t Now() const { return now_; }
  std::uint64_t NowInCycles() const { return now_ / scale_.cycle; }
  const ToneTimeScale& Scale() const { return scale_; }

  // A real-time source's step: the next n samples (n <= kMaxBlock). Runs
  // every tick before the end of the block, moves the time there, then
  // writes the samples to `out` (ignored when there is no synthesis).
  void Render(float* out, std::size_t n);

  // A virtual clock's steps. RunTicksThrough runs every tick at or before
  // `time` and moves the time there; samples that became final go to
  // `sink`, which is called with at most kMaxBlock samples at a time.
  template <typename Sink>
  void RunTicksThrough(std::uint64_t time, Sink&& sink);
  // Moves the time to the next tick and runs it. Precondition: TickRunning().
  template <typename Sink>
  void RunNextTick(Sink&& sink);
  // Writes every sample before sample `end`, running the ticks due by then.
  template <typename Sink>
  void FinishSamples(std::uint64_t end, Sink&& sink);

  // Samples written (or, without synthesis, counted) so far.
  std::uint64_t Emitted() const { return emitted_; }

  // From now on nothing is synthesised (the output went silent for good).
  void DropSynthesis() { synthesis_ = nullptr; }

 private:
  void RunTick();
  void MoveTo(std::uint64_t time);  // no tick in between
  template <typename Sink>
  void EmitFinal(Sink& sink);
  void Emit(float* out, std::size_t n);

  ToneTimeScale scale_;
  std::uint64_t tick_units_;
  BandLimitedSquare* synthesis_;
  SpeakerFilter voice_;
  ToneTickHandler* handler_ = nullptr;
  std::uint64_t now_ = 0;
  std::uint64_t next_tick_ = 0;
  std::uint64_t emitted_ = 0;
  std::uint64_t ticks_run_ = 0;
  bool in_tick_ = false;
  float block_[BandLimitedSquare::kMaxBlock];
};

template <typename Sink>
void ToneTimeline::EmitFinal(Sink& sink) {
  constexpr std::uint64_t n = BandLimitedSquare::kMaxBlock;
  while ((emitted_ + n) * scale_.sample <= now_) {
    Emit(block_, n);
    if (synthesis_ != nullptr) sink(static_cast<const float*>(block_), static_cast<std::size_t>(n));
  }
}

template <typename Sink>
void ToneTimeline::RunTicksThrough(std::uint64_t time, Sink&& sink) {
  while (handler_ != nullptr && next_tick_ <= time) RunNextTick(sink);
  MoveTo(time);
  EmitFinal(sink);
}

template <typename Sink>
void ToneTimeline::RunNextTick(Sink&& sink) {
  MoveTo(next_tick_);
  EmitFinal(sink);
  RunTick();
}

template <typename Sink>
void ToneTimeline::FinishSamples(std::uint64_t end, Sink&& sink) {
  RunTicksThrough(end * scale_.sample, sink);
  while (emitted_ < end) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(end - emitted_, BandLimitedSquare::kMaxBlock));
    Emit(block_, n);
    if (synthesis_ != nullptr) sink(static_cast<const float*>(block_), n);
  }
}

}  // namespace tarvol::platform
