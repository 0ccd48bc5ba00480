#include "platform/sound/tone_timeline.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarvol::platform {
namespace {

const ToneTimeScale kScale(kToneSampleRate);
const std::uint64_t kPeriod = kTonePeriodCycles * kScale.cycle;  // units

// Plays a short script from the tick: a new divisor every 40 ticks, then
// the gate closes and the tick stops at tick 200. Records each tick's time.
class ScriptHandler final : public ToneTickHandler {
 public:
  explicit ScriptHandler(ToneTimeline& timeline) : timeline_(timeline) {}
  void Start() {
    timeline_.StartTick(*this);
    timeline_.SetSpeakerMode();
    timeline_.SetSpeakerGate(true);
  }
  void OnToneTick() override {
    times.push_back(timeline_.Now());
    const std::size_t k = times.size() - 1;
    static constexpr std::uint16_t kDivisors[] = {2711, 677, 36, 10847, 4571};
    if (k == 200) {
      timeline_.SetSpeakerGate(false);
      timeline_.StopTick();
    } else if (k % 40 == 0) {
      timeline_.SetSpeakerDivisor(kDivisors[k / 40]);
    }
  }
  std::vector<std::uint64_t> times;

 private:
  ToneTimeline& timeline_;
};

// Renders the script with a real-time source's blocks of the given sizes
// (repeated), starting the tick after `lead` samples.
std::vector<float> RenderInBlocks(const std::vector<std::size_t>& sizes, std::size_t lead, std::size_t total,
                                  std::vector<std::uint64_t>* tick_times = nullptr, ToneSound sound = {}) {
  BandLimitedSquare square(kScale, sound.level);
  ToneTimeline timeline(kScale, &square, sound.voice);
  ScriptHandler script(timeline);
  std::vector<float> samples(total);
  std::size_t done = 0;
  bool started = false;
  for (std::size_t i = 0; done < total; ++i) {
    if (!started && done >= lead) {
      script.Start();
      started = true;
    }
    const std::size_t n = std::min(sizes[i % sizes.size()], total - done);
    timeline.Render(samples.data() + done, n);
    done += n;
  }
  if (tick_times != nullptr) *tick_times = script.times;
  return samples;
}

TEST(ToneTimeline, TicksComeEveryTonePeriodFromTheStartWhateverTheBlocks) {
  std::vector<std::uint64_t> times;
  RenderInBlocks({512}, 1024, 48000, &times);
  ASSERT_EQ(times.size(), 201u);
  // Between blocks the time stands at the end of the last block.
  const std::uint64_t start = 1024 * kScale.sample;
  for (std::size_t k = 0; k < times.size(); ++k) ASSERT_EQ(times[k], start + k * kPeriod) << k;
}

TEST(ToneTimeline, SamplesDoNotDependOnHowTheyAreCutIntoBlocks) {
  const std::size_t total = 40000;
  const std::vector<float> even = RenderInBlocks({512}, 0, total);
  const std::vector<float> ragged = RenderInBlocks({1, 7, 1024, 333, 64, 1000}, 0, total);
  EXPECT_EQ(even, ragged);

  // A virtual clock that runs tick by tick writes the same samples.
  BandLimitedSquare square(kScale);
  ToneTimeline timeline(kScale, &square);
  ScriptHandler script(timeline);
  std::vector<float> virtual_samples;
  auto sink = [&](const float* samples, std::size_t n) {
    virtual_samples.insert(virtual_samples.end(), samples, samples + n);
  };
  script.Start();
  while (timeline.TickRunning()) timeline.RunNextTick(sink);
  timeline.FinishSamples(total, sink);
  EXPECT_EQ(virtual_samples, even);

  // And the script was heard: the silence after the stop is exact.
  EXPECT_NE(even[1000], 0.0f);
  EXPECT_EQ(even[total - 1], 0.0f);
}

TEST(ToneTimeline, StartedAgainFromInsideATickTheNextTickIsOnePeriodLater) {
  class Restarter final : public ToneTickHandler {
   public:
    explicit Restarter(ToneTimeline& timeline) : timeline_(timeline) {}
    void OnToneTick() override {
      times.push_back(timeline_.Now());
      timeline_.StopTick();
      if (times.size() < 3) timeline_.StartTick(*this);
    }
    std::vector<std::uint64_t> times;

   private:
    ToneTimeline& timeline_;
  };
  ToneTimeline timeline(kScale, nullptr);
  Restarter restarter(timeline);
  auto no_sink = [](const float*, std::size_t) {};
  timeline.RunTicksThrough(5 * kScale.cycle, no_sink);
  timeline.StartTick(restarter);
  timeline.RunTicksThrough(100 * kPeriod, no_sink);
  const std::uint64_t start = 5 * kScale.cycle;
  EXPECT_EQ(restarter.times, (std::vector<std::uint64_t>{start, start + kPeriod, start + 2 * kPeriod}));
  EXPECT_EQ(timeline.NowInCycles(), 100 * kTonePeriodCycles);
}

TEST(ToneTimeline, TheVoiceColoursTheWaveTheSameWhereverTheSoundStarts) {
  constexpr std::size_t kTotal = 40000, kLead = 960;  // two blocks of 480
  const ToneSound pc{SpeakerVoice::kPc, 0.3f};
  const std::vector<float> heard = RenderInBlocks({512}, 0, kTotal, nullptr, pc);
  // The wave at that level, through the voice's filter.
  std::vector<float> expected = RenderInBlocks({512}, 0, kTotal, nullptr, {SpeakerVoice::kIdeal, 0.3f});
  SpeakerFilter(SpeakerVoice::kPc, kToneSampleRate).Apply(expected.data(), expected.size());
  EXPECT_EQ(heard, expected);
  EXPECT_NE(heard, RenderInBlocks({512}, 0, kTotal, nullptr, {SpeakerVoice::kIdeal, 0.3f}));
  // Cut into other blocks, and started later: exact silence, then the same
  // samples (how a device that has run a while plays what a render writes).
  EXPECT_EQ(RenderInBlocks({1, 7, 1024, 333, 64, 1000}, 0, kTotal, nullptr, pc), heard);
  const std::vector<float> later = RenderInBlocks({480}, kLead, kTotal + kLead, nullptr, pc);
  EXPECT_EQ(std::vector<float>(later.begin(), later.begin() + kLead), std::vector<float>(kLead, 0.0f));
  EXPECT_EQ(std::vector<float>(later.begin() + kLead, later.end()), heard);
}

}  // namespace
}  // namespace tarvol::platform
