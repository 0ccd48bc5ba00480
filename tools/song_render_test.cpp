#include "tools/song_render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

namespace tarvol {
namespace {

constexpr double kClockHz = 1193182;
constexpr std::uint64_t P = 2048;  // input cycles per tone period
constexpr std::size_t kTail = 33;  // samples for the last step to die away

std::vector<float> Render(const SongRenderRequest& request, SongRenderEnd* end = nullptr) {
  std::vector<float> samples;
  const SongRenderEnd result = RenderSong(
      request, [&](std::span<const float> block) { samples.insert(samples.end(), block.begin(), block.end()); });
  EXPECT_EQ(result.samples, samples.size());
  if (end != nullptr) *end = result;
  return samples;
}

std::size_t SampleAt(std::uint64_t cycles, std::uint64_t rate = 48000) {
  return static_cast<std::size_t>((cycles * rate + 1193181) / 1193182);
}

// The frequency of the wave between two samples, from its upward zero
// crossings (interpolated between samples).
double MeasuredHz(const std::vector<float>& s, std::size_t from, std::size_t to, double rate = 48000) {
  double first = -1, last = -1;
  int crossings = 0;
  for (std::size_t k = from; k + 1 < to; ++k) {
    if (s[k] < 0 && s[k + 1] >= 0) {
      const double at = static_cast<double>(k) + s[k] / (s[k] - s[k + 1]);
      if (first < 0) first = at;
      last = at;
      ++crossings;
    }
  }
  return crossings < 2 ? 0 : (crossings - 1) / (last - first) * rate;
}

TEST(RenderSong, FirstTonesOfTheDefaultMelodyBackToBackAtTheirFrequencies) {
  const std::vector<float> samples = Render({std::nullopt, std::nullopt, 4, {}});
  ASSERT_EQ(samples.size(), SampleAt(4 * 165 * P) + kTail);
  const std::uint16_t divisors[] = {2711, 2415, 3043, 2032};  // 440, 494, 392, 587 Hz
  const std::size_t margin = 480;                             // 10 ms inside each tone
  for (std::size_t i = 0; i < 4; ++i) {
    const std::size_t from = SampleAt(i * 165 * P) + margin, to = SampleAt((i + 1) * 165 * P) - margin;
    EXPECT_NEAR(MeasuredHz(samples, from, to), kClockHz / divisors[i], 0.05) << "tone " << i + 1;
  }
  // Sound throughout: no 1 ms stretch anywhere before the end is quiet.
  const std::size_t sound_end = SampleAt(4 * 165 * P);
  for (std::size_t k = 48; k + 48 <= sound_end; k += 24) {
    float loudest = 0;
    for (std::size_t j = k - 24; j < k + 24; ++j) loudest = std::max(loudest, std::abs(samples[j]));
    ASSERT_GT(loudest, 0.4f) << "quiet near sample " << k;
  }
  EXPECT_EQ(samples.back(), 0.0f);
}

TEST(RenderSong, EveryRateHasTheSameTonesAtTheSameTimes) {
  for (const std::uint32_t rate : {44100u, 96000u}) {
    SongRenderRequest request{std::nullopt, std::nullopt, 4, {}};
    request.sample_rate = rate;
    const std::vector<float> samples = Render(request);
    ASSERT_EQ(samples.size(), SampleAt(4 * 165 * P, rate) + kTail) << rate;
    const std::uint16_t divisors[] = {2711, 2415, 3043, 2032};
    const std::size_t margin = rate / 100;
    for (std::size_t i = 0; i < 4; ++i) {
      // Each tone starts on its tone period, within the synthesis' delay.
      const std::size_t from = SampleAt(i * 165 * P, rate), to = SampleAt((i + 1) * 165 * P, rate);
      EXPECT_NEAR(MeasuredHz(samples, from + margin, to - margin, rate), kClockHz / divisors[i], 0.05)
          << rate << " tone " << i + 1;
    }
    // Band-limited at that rate: no sample beyond the steps' overshoot.
    float loudest = 0;
    for (float sample : samples) loudest = std::max(loudest, std::abs(sample));
    EXPECT_LT(loudest, 0.62f) << rate;
  }
}

TEST(RenderSong, ALengthInSamplesEndsWithTheSoundStoppedInsideIt) {
  const std::vector<float> samples = Render({1280, 96000, std::nullopt, {}});
  ASSERT_EQ(samples.size(), 96000u);
  EXPECT_GT(std::abs(samples[96000 - 200]) + std::abs(samples[96000 - 201]), 0.1f);
  EXPECT_LT(std::abs(samples.back()), 1e-6f);
}

TEST(RenderSong, ASongThatEndsInARunTimeErrorEndsWhereTheErrorIsRaised) {
  // Tone n is asked for when tone n - 2 has one period left: error 5 comes
  // after that wait, error 6 (from the pitch's rounding) right after the
  // request for tone n - 1 was accepted.
  struct Case {
    Whole song;
    int error;
    std::uint64_t tone;
    std::uint64_t raised_periods;
  } cases[] = {{13116, 5, 29, 27 * 165 - 1}, {7750, 6, 6131, 6128 * 165 - 1}};
  for (const Case& c : cases) {
    SongRenderEnd end;
    const std::vector<float> samples = Render({c.song, std::nullopt, 100000, {}}, &end);
    EXPECT_EQ(end.error, c.error) << c.song;
    EXPECT_EQ(end.tone_index, c.tone) << c.song;
    const std::uint64_t raised = c.raised_periods * P;
    EXPECT_DOUBLE_EQ(end.error_seconds, static_cast<double>(raised) / kClockHz) << c.song;
    ASSERT_EQ(samples.size(), SampleAt(raised) + kTail) << c.song;
    EXPECT_GT(std::abs(samples[samples.size() - 100]) + std::abs(samples[samples.size() - 101]), 0.1f);
    EXPECT_EQ(samples.back(), 0.0f);
  }
}

}  // namespace
}  // namespace tarvol

namespace tarvol {
namespace {

TEST(RenderSong16, SpreadOverThreadsItWritesTheSequentialSamples) {
  // A minute and a half of song 1280: many blocks, each started from the
  // wave's state where it begins; two ways of cutting them into blocks; the
  // players' sound, a quieter one, and the pc voice (made in order).
  using platform::SpeakerVoice;
  const platform::ToneSound sounds[] = {
      {}, {SpeakerVoice::kIdeal, 0.1f}, {SpeakerVoice::kPc, 0.5f}, {SpeakerVoice::kPc, 0.3f}};
  std::vector<short> players;
  for (const platform::ToneSound& sound : sounds) {
    const std::string name = std::string(platform::VoiceName(sound.voice)) + " at " + std::to_string(sound.level);
    const SongRenderRequest request{1280, std::nullopt, 300, sound};
    std::vector<short> expected;
    RenderSong(request, [&](std::span<const float> block) {
      for (float s : block) expected.push_back(static_cast<short>(std::nearbyint(s * 32767.0f)));
    });
    if (sound == platform::ToneSound{}) players = expected;
    EXPECT_TRUE(sound == platform::ToneSound{} || expected != players) << name << " sounds as the default";
    for (std::size_t lead : {std::size_t{0}, std::size_t{22}, std::size_t{1000}}) {
      std::vector<short> samples;
      std::size_t calls = 0;
      const SongRenderEnd end = RenderSong16(request, lead, [&](std::span<const short> block) {
        if (calls++ == 0 && lead > 0) {
          EXPECT_EQ(block.size(), 32768 - lead);
        }
        samples.insert(samples.end(), block.begin(), block.end());
      });
      EXPECT_EQ(end.samples, expected.size());
      ASSERT_EQ(samples.size(), expected.size()) << name << ", lead " << lead;
      std::size_t first_difference = samples.size();
      for (std::size_t k = 0; k < samples.size() && first_difference == samples.size(); ++k) {
        if (samples[k] != expected[k]) first_difference = k;
      }
      EXPECT_EQ(first_difference, samples.size()) << name << ", lead " << lead;

      // Taken at their places instead, the sink left out: by the workers,
      // or in order where a voice colours the sound; the length told first
      // either way.
      std::vector<short> placed;
      std::mutex placing;
      const SongRenderEnd placed_end = RenderSong16(
          request, lead,
          [&](std::uint64_t total) {
            placed.assign(total, short{-1});
            return true;
          },
          [&](std::uint64_t first, std::span<const short> block) {
            std::lock_guard<std::mutex> lock(placing);
            ASSERT_LE(first + block.size(), placed.size());
            std::copy(block.begin(), block.end(), placed.begin() + static_cast<std::ptrdiff_t>(first));
          },
          [&](std::span<const short>) { ADD_FAILURE() << "the sink is left out"; });
      EXPECT_EQ(placed_end.samples, expected.size());
      EXPECT_TRUE(placed == expected) << name << ", lead " << lead;
    }
  }
}

}  // namespace
}  // namespace tarvol

namespace tarvol {
namespace {

// The times of the wave's first `count` edges, in seconds: where it crosses
// zero, interpolated between the samples on either side.
std::vector<double> EdgeTimes(const std::vector<float>& s, double rate, std::size_t count) {
  std::vector<double> times;
  for (std::size_t k = 0; k + 1 < s.size() && times.size() < count; ++k) {
    if ((s[k] < 0) != (s[k + 1] < 0)) times.push_back((static_cast<double>(k) + s[k] / (s[k] - s[k + 1])) / rate);
  }
  return times;
}

TEST(RenderSong, EdgesFallAtTheSameTimesAtEveryRate) {
  // The melody's first tone, 440 Hz (divisor 2711): its edges at every rate
  // against their times on the speaker's clock, every half period from the
  // start (the gate opens at time zero). A file that kept the synthesis'
  // delay would have them 16 samples late: 333 µs at 48000 Hz, 363 µs at
  // 44100 Hz, 167 µs at 96000 Hz.
  for (const std::uint32_t rate : {44100u, 48000u, 96000u}) {
    SongRenderRequest request{std::nullopt, std::nullopt, 1, {}};
    request.sample_rate = rate;
    const std::vector<double> edges = EdgeTimes(Render(request), rate, 40);
    ASSERT_EQ(edges.size(), 40u) << rate;
    // Mode 3 with an odd divisor: high for (n + 1) / 2 cycles, low for (n - 1) / 2.
    std::uint64_t cycles = 0;
    for (std::size_t i = 0; i < edges.size(); ++i) {
      cycles += i % 2 == 0 ? 1356 : 1355;
      // Within what reading a crossing between two samples allows.
      EXPECT_NEAR(edges[i], static_cast<double>(cycles) / kClockHz, 2.5e-6) << rate << " Hz, edge " << i;
    }
  }
}

}  // namespace
}  // namespace tarvol
