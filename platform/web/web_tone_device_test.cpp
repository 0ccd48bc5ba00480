// The page's tone device against a page of the test's own: what it sends to
// the audio output equals what the same ticks render through the shared
// timeline, to the last sample the melody's end still owes the output (the
// synthesis rings on after the gate closes), however the end falls against
// the output's blocks; then it sends nothing more, and the output plays
// silence of its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/sound/band_limited_square.h"
#include "platform/sound/tone_timeline.h"
#include "platform/web/page_bridge.h"
#include "platform/web/web_terminal.h"
#include "platform/web/web_tone_device.h"

namespace tarvol::platform {

namespace {

// The audio output as the page would have it: everything sent is played
// at once (the test moves its count on between feeds).
struct FakeAudio {
  static FakeAudio* audio;
  double rate = 48000;
  std::vector<float> sent;
  double played = 0;
  double now_ms = 0;
};
FakeAudio* FakeAudio::audio = nullptr;

// A tone of `ticks` ticks: the gate opens at the first tick and closes at
// the last, which stops the tick.
template <typename Target>
class OneTone final : public ToneTickHandler {
 public:
  OneTone(Target& target, int ticks) : target_(target), ticks_(ticks) {}
  void OnToneTick() override {
    if (tick_ == 0) {
      target_.SetSpeakerMode();
      target_.SetSpeakerDivisor(2712);  // about 440 Hz
      target_.SetSpeakerGate(true);
    } else if (tick_ == ticks_) {
      target_.SetSpeakerGate(false);
      target_.StopTick();
    }
    ++tick_;
  }

 private:
  Target& target_;
  int ticks_;
  int tick_ = 0;
};

}  // namespace

void PauseOnPage(int) {}

}  // namespace tarvol::platform

extern "C" {
double tarvol_page_audio_rate() { return tarvol::platform::FakeAudio::audio->rate; }
double tarvol_page_audio_played() { return tarvol::platform::FakeAudio::audio->played; }
void tarvol_page_audio_send(const float* samples, std::size_t count) {
  auto& sent = tarvol::platform::FakeAudio::audio->sent;
  sent.insert(sent.end(), samples, samples + count);
}
double tarvol_page_now() { return tarvol::platform::FakeAudio::audio->now_ms; }
void tarvol_page_voice(char* name, std::size_t capacity) { std::strncpy(name, "ideal", capacity); }
}

namespace tarvol::platform {
namespace {

TEST(WebToneDevice, SendsTheWholeToneAndItsTailAsTheTimelineRendersThem) {
  for (const double rate : {48000.0, 44100.0, 22050.0}) {
    // Tones longer than the device's lead (0.1 s), so that each ends in a
    // feed of its own, at six places against the output's blocks.
    for (int ticks = 60; ticks <= 65; ++ticks) {
      SCOPED_TRACE("rate " + std::to_string(rate) + ", " + std::to_string(ticks) + " ticks");
      // The reference: the same tone rendered on, block by block, well past its end.
      const ToneTimeScale scale(static_cast<std::uint32_t>(rate));
      BandLimitedSquare synthesis(scale);
      ToneTimeline timeline(scale, &synthesis);
      OneTone<ToneTimeline> reference_tone(timeline, ticks);
      timeline.StartTick(reference_tone);
      std::vector<float> expected;
      float block[128];
      while (timeline.TickRunning() || expected.size() < 16384) {
        timeline.Render(block, 128);
        expected.insert(expected.end(), block, block + 128);
      }
      std::size_t sounding = 0;  // one past the last sample that is not silence
      for (std::size_t k = 0; k < expected.size(); ++k) {
        if (expected[k] != 0.0f) sounding = k + 1;
      }
      ASSERT_LT(sounding + 1024, expected.size()) << "the reference ran long enough";

      FakeAudio audio;
      audio.rate = rate;
      FakeAudio::audio = &audio;
      auto device = OpenWebToneDevice();
      OneTone<WebToneDevice> tone(*device, ticks);
      device->HoldTick();
      device->StartTick(tone);
      device->ReleaseTick();
      // Fed until the output has everything the tone owes it and nothing
      // more comes.
      std::size_t feeds = 0;
      for (std::size_t unchanged = 0; unchanged < 8 && feeds < 100000; ++feeds) {
        const std::size_t before = audio.sent.size();
        device->Feed();
        // The output plays a block meanwhile: the device keeps its lead
        // ahead of that, so the tone's end meets the idle rule, not the lead.
        audio.played = std::min(audio.played + 128, static_cast<double>(audio.sent.size()));
        unchanged = audio.sent.size() == before && audio.played == static_cast<double>(audio.sent.size())
                        ? unchanged + 1
                        : 0;
      }
      FakeAudio::audio = nullptr;
      ASSERT_LT(feeds, 100000u) << "the idle device goes on sending";
      ASSERT_LE(audio.sent.size(), expected.size());
      ASSERT_GE(audio.sent.size(), sounding) << "the tone's tail was cut short";
      EXPECT_EQ(audio.sent.size() % 128, 0u);
      const std::vector<float> prefix(expected.begin(), expected.begin() + static_cast<long>(audio.sent.size()));
      EXPECT_EQ(audio.sent, prefix);
    }
  }
}

}  // namespace
}  // namespace tarvol::platform
