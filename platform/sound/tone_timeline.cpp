/*
 * Keeps ticks, speaker changes and samples on one clock. Render finds the block's end from the
 * samples emitted so far, moves the time from tick to tick up to it, and only then emits. Changes
 * made in a tick therefore reach the synthesis, stamped with that tick's time, before the block is
 * written.
 */
#include "platform/sound/tone_timeline.h"

#include <algorithm>

namespace tarvol::platform {

ToneTimeline::ToneTimeline(ToneTimeScale scale, BandLimitedSquare* synthesis, SpeakerVoice voice)
    : scale_(scale),
      tick_units_(kTonePeriodCycles * scale.cycle),
      synthesis_(synthesis),
      voice_(voice, scale.sample_rate) {}

void ToneTimeline::SetSpeakerMode() {
  if (synthesis_ != nullptr) synthesis_->SetMode(now_);
}

void ToneTimeline::SetSpeakerDivisor(std::uint16_t divisor) {
  if (synthesis_ != nullptr) synthesis_->SetDivisor(now_, divisor);
}

void ToneTimeline::SetSpeakerGate(bool open) {
  if (synthesis_ != nullptr) synthesis_->SetGate(now_, open);
}

void ToneTimeline::StartTick(ToneTickHandler& handler) {
  if (handler_ == nullptr) {
    // The first tick comes at once, unless a tick is running at this very
    // time: then at the next tone period.
    next_tick_ = in_tick_ ? now_ + tick_units_ : now_;
  }
  handler_ = &handler;
}

void ToneTimeline::StopTick() { handler_ = nullptr; }

void ToneTimeline::Render(float* out, std::size_t n) {
  const std::uint64_t end = (emitted_ + n) * scale_.sample;
  // A tick exactly at the block's end is left for the next block. The handler is tested each time
  // round because a tick may stop itself.
  while (handler_ != nullptr && next_tick_ < end) {
    MoveTo(next_tick_);
    RunTick();
  }
  MoveTo(end);
  Emit(out, n);
}

void ToneTimeline::RunTick() {
  next_tick_ = now_ + tick_units_;
  ++ticks_run_;
  in_tick_ = true;
  handler_->OnToneTick();
  in_tick_ = false;
}

void ToneTimeline::MoveTo(std::uint64_t time) { now_ = std::max(now_, time); }

void ToneTimeline::Emit(float* out, std::size_t n) {
  if (synthesis_ != nullptr) {
    synthesis_->Render(out, n);
    voice_.Apply(out, n);
  }
  // Counted without synthesis too, since Render derives the next block's end from it.
  emitted_ += n;
}

}  // namespace tarvol::platform
