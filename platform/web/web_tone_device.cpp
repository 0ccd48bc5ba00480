#include "platform/web/web_tone_device.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "platform/sound/band_limited_square.h"
#include "platform/sound/speaker_voice.h"
#include "platform/sound/tone_time.h"
#include "platform/sound/tone_timeline.h"
#include "platform/web/page_bridge.h"
#include "platform/web/web_terminal.h"

namespace tarvol::platform {

namespace {

// Samples are sent in the audio output's own blocks of 128.
constexpr std::size_t kBlockFrames = 128;
// How far the samples sent run ahead of those played: enough to ride out a
// busy moment of the page between two looks of a wait (every 40 ms), little
// enough that the sound stops soon after the key that ends the music. A
// first tone does not wait for it: its samples go out at once.
constexpr double kLeadSeconds = 0.1;

class PageToneDevice final : public WebToneDevice {
 public:
  // rate 0: the silent clock, which keeps time at the usual rate.
  PageToneDevice(double rate, SpeakerVoice voice)
      : audible_(rate > 0),
        scale_(audible_ ? static_cast<std::uint32_t>(std::lround(rate)) : kToneSampleRate),
        synthesis_(scale_),
        timeline_(scale_, audible_ ? &synthesis_ : nullptr, voice),
        lead_frames_(audible_ ? static_cast<std::uint64_t>(kLeadSeconds * scale_.sample_rate) : 0),
        start_ms_(tarvol_page_now()) {}

  void SetSpeakerMode() override {
    RequireHeldOrTick();
    timeline_.SetSpeakerMode();
  }
  void SetSpeakerDivisor(std::uint16_t divisor) override {
    RequireHeldOrTick();
    timeline_.SetSpeakerDivisor(divisor);
  }
  void SetSpeakerGate(bool open) override {
    RequireHeldOrTick();
    timeline_.SetSpeakerGate(open);
  }
  void StartTick(ToneTickHandler& handler) override {
    RequireHeldOrTick();
    if (!timeline_.TickRunning()) CatchUp();
    timeline_.StartTick(handler);
  }
  void StopTick() override {
    RequireHeldOrTick();
    timeline_.StopTick();
    stopped_at_ = timeline_.Now();
  }
  void HoldTick() override {
    if (held_ || timeline_.InTick()) throw std::logic_error("HoldTick nested or from the tick");
    held_ = true;
  }
  void ReleaseTick() override { held_ = false; }
  // The output is kept only kLeadSeconds ahead: a stop is heard within that,
  // without a cut.
  void CutSound() override {}

  void WaitUntil(const std::function<bool()>& ready) override {
    for (;;) {
      held_ = true;
      const bool done = ready();
      held_ = false;
      if (done) return;
      notified_ = false;
      while (!notified_) {
        if (!timeline_.TickRunning()) throw std::logic_error("WaitUntil: no tick can end this wait");
        Feed();
        if (!notified_) PauseOnPage(kPageWaitSliceMilliseconds);
      }
    }
  }

  void Notify() override { notified_ = true; }

  std::uint64_t Now() override { return timeline_.NowInCycles(); }

  void Feed() override {
    if (held_ || timeline_.InTick()) return;
    std::uint64_t target = Target();
    if (audible_ && !timeline_.TickRunning()) {
      // Idle: only what the last tones still owe the output (the synthesis
      // lags by its half width), counted from when the tick stopped, then
      // the output goes dry and plays silence of its own. Before the first
      // tone nothing is sent, so that the first sample sent is the first
      // tone's.
      const std::uint64_t owed = timeline_.TicksRun() > 0
                                     ? stopped_at_ / scale_.sample + 2 * BandLimitedSquare::kHalfWidth
                                     : 0;
      target = std::min(target, (owed + kBlockFrames - 1) / kBlockFrames * kBlockFrames);
    }
    RenderThrough(target);
  }

 private:
  // The sample the output should have been given by now.
  std::uint64_t Target() const {
    if (audible_) return static_cast<std::uint64_t>(tarvol_page_audio_played()) + lead_frames_;
    const double elapsed_ms = tarvol_page_now() - start_ms_;
    return static_cast<std::uint64_t>(elapsed_ms * scale_.sample_rate / 1000.0);
  }

  // While no tick runs the audio output plays silence of its own and its
  // next sample is the next one sent: a tick that starts now is heard at
  // once. The silent clock's time moves on to the page's time instead, so
  // that the ticks do not come in a burst to catch up with it.
  void CatchUp() {
    if (!audible_) RenderThrough(Target());
  }

  // Runs the ticks and writes the samples, whole blocks up to sample
  // `target`, and sends them to the output.
  void RenderThrough(std::uint64_t target) {
    while (timeline_.Emitted() + kBlockFrames <= target) {
      timeline_.Render(block_, kBlockFrames);
      if (audible_) tarvol_page_audio_send(block_, kBlockFrames);
    }
  }

  void RequireHeldOrTick() const {
    if (!held_ && !timeline_.InTick()) throw std::logic_error("speaker operation without the tick held");
  }

  bool audible_;
  ToneTimeScale scale_;
  BandLimitedSquare synthesis_;
  ToneTimeline timeline_;
  std::uint64_t lead_frames_;
  double start_ms_;
  std::uint64_t stopped_at_ = 0;  // the time the tick last stopped
  bool held_ = false;
  bool notified_ = false;
  float block_[kBlockFrames];
};

}  // namespace

std::unique_ptr<WebToneDevice> OpenWebToneDevice() {
  char name[16] = {};
  tarvol_page_voice(name, sizeof name);
  return std::make_unique<PageToneDevice>(tarvol_page_audio_rate(), VoiceNamed(name).value_or(SpeakerVoice::kIdeal));
}

}  // namespace tarvol::platform
