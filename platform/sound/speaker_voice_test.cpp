/*
 * Checks the voice names, the decibel parser, the settings with their notices, and the pc filter's
 * sound. The text tests compare results and exact messages. The sound tests feed sines or a gated
 * square wave through a SpeakerFilter and look at peaks, since the filter's inner state is
 * private. Response measures one frequency; Tone and GateClosedAt make a wave whose closing sample
 * is known, so that the tail can be checked too.
 */
#include "platform/sound/speaker_voice.h"

#include <cmath>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sound/band_limited_square.h"
#include "platform/sound/tone_time.h"

namespace tarvol::platform {
namespace {

TEST(SpeakerVoiceTest, NamesReadBothWays) {
  for (SpeakerVoice voice : {SpeakerVoice::kIdeal, SpeakerVoice::kPc}) {
    EXPECT_EQ(VoiceNamed(VoiceName(voice)), voice);
  }
  // Names match whole and in their own case: a capital, a trailing blank or a list of both names
  // gives nothing.
  for (const char* bad : {"", "PC", "Ideal", "pc ", "square", "ideal,pc"}) {
    EXPECT_EQ(VoiceNamed(bad), std::nullopt) << "'" << bad << "'";
  }
}

TEST(SpeakerVoiceTest, LevelsInDecibelsWithinTheRangeOnly) {
  struct Case {
    const char* text;
    std::optional<double> level;
  };
  // Expected amplitudes are 10^(dB/20): -20 gives 0.1 and -6 gives 0.501187. Both ends of the
  // range are accepted, while -2.9 and -90.5 fall just outside. The remaining texts are no plain
  // number in full, or, like 1e400, too large for a double.
  const Case cases[] = {
      {"-6", 0.501187}, {"-20", 0.1}, {"-3", 0.707946}, {"-90", 3.16228e-5}, {"-6.0206", 0.5},
      {"-2.9", {}},     {"0", {}},    {"6", {}},        {"-90.5", {}},       {"", {}},
      {"-6dB", {}},     {" -6", {}},  {"-6 ", {}},      {"nan", {}},         {"-inf", {}},
      {"--6", {}},      {"-6,5", {}}, {"1e400", {}},
  };
  for (const Case& c : cases) {
    const std::optional<float> level = LevelFromDecibels(c.text);
    // Stops the test on a mismatch, so that an empty level is not dereferenced below.
    ASSERT_EQ(level.has_value(), c.level.has_value()) << "'" << c.text << "'";
    if (c.level) {
      // The tolerance is relative because the expected values go down to 3.16e-5, where a fixed
      // one of 1e-5 would pass an error of a third.
      EXPECT_NEAR(*level, *c.level, *c.level * 1e-5) << "'" << c.text << "'";
    }
  }
  EXPECT_NEAR(DecibelsOf(BandLimitedSquare::kLevel), -6.0206, 1e-4);
}

TEST(SpeakerVoiceTest, SettingsFromTheEnvironmentOrTheDefaultWithOneLineEach) {
  std::vector<std::string> notices;
  auto notice = [&](std::string_view line) { notices.emplace_back(line); };

  EXPECT_EQ(ToneSoundFromSettings(nullptr, nullptr, notice), ToneSound{});
  const ToneSound set = ToneSoundFromSettings("pc", "-20", notice);
  EXPECT_EQ(set.voice, SpeakerVoice::kPc);
  EXPECT_FLOAT_EQ(set.level, 0.1f);
  EXPECT_TRUE(notices.empty());

  // The number 11 is well formed but above -3, and it gets the same notice as a text that is no
  // number. The voice's notice comes before the volume's.
  EXPECT_EQ(ToneSoundFromSettings("loud", "11", notice), ToneSound{});
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0], "TARVOL_VOICE takes ideal or pc, not 'loud'; playing with ideal");
  EXPECT_EQ(notices[1],
            "TARVOL_VOLUME takes decibels from -90 to -3 (relative to full scale), not '11'; "
            "playing at -6.02 dB");

  // A value that would act on the terminal is shown escaped.
  notices.clear();
  // Carriage return and the byte e9 come out as \xHH, and a backslash in the value is doubled, so
  // that it can't be mistaken for the start of an escape.
  ToneSoundFromSettings("\x1b[2J\x1b]0;x\x07", "-6\r\\\xe9", notice);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0], "TARVOL_VOICE takes ideal or pc, not '\\x1b[2J\\x1b]0;x\\x07'; playing with ideal");
  EXPECT_EQ(notices[1],
            "TARVOL_VOLUME takes decibels from -90 to -3 (relative to full scale), not '-6\\x0d\\\\\\xe9'; "
            "playing at -6.02 dB");
}

// A filter's steady response to a sine of `hz`, as an amplitude ratio.
double Response(SpeakerVoice voice, double hz) {
  SpeakerFilter filter(voice, kToneSampleRate);
  constexpr int kSamples = 48000;
  std::vector<float> samples(kSamples);
  for (int i = 0; i < kSamples; ++i) {
    samples[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * i / kToneSampleRate));
  }
  filter.Apply(samples.data(), samples.size());
  double peak = 0;
  // Reads the second half only, after the start from rest has settled. At 16000 Hz a cycle is
  // three samples, so the peak found may fall short of the true amplitude, but by no more than a
  // factor of cos 30 degrees, 0.866 or 1.25 dB.
  for (int i = kSamples / 2; i < kSamples; ++i) peak = std::max(peak, std::abs(double{samples[i]}));
  return peak / 0.5;
}

double Decibels(double ratio) { return 20 * std::log10(ratio); }

TEST(SpeakerVoiceTest, ThePcVoiceKeepsTheMiddleAndLosesTheLowsAndTheHighs) {
  // Both sines have a sample right on the crest, the 120th of 480 at 100 Hz and the 12th of 48 at
  // 1000 Hz, so the two ratios can be compared this closely.
  EXPECT_DOUBLE_EQ(Response(SpeakerVoice::kIdeal, 100), Response(SpeakerVoice::kIdeal, 1000));
  const double middle = Decibels(Response(SpeakerVoice::kPc, 1500));
  // Below the cone's resonance 12 dB an octave: two octaves down, about 24.
  EXPECT_LT(Decibels(Response(SpeakerVoice::kPc, 95)), middle - 20);
  EXPECT_LT(Decibels(Response(SpeakerVoice::kPc, 190)), middle - 9);
  // The resonance lifted a little above the middle, not a sharp peak.
  const double resonance = Decibels(Response(SpeakerVoice::kPc, 420));
  EXPECT_GT(resonance, middle);
  EXPECT_LT(resonance, middle + 6);
  // The highs: an octave above the roll-off, a good 9 dB down; far above, far down.
  EXPECT_LT(Decibels(Response(SpeakerVoice::kPc, 8400)), middle - 9);
  EXPECT_LT(Decibels(Response(SpeakerVoice::kPc, 16000)), middle - 25);
}

// `divisor`'s band-limited square wave, the gate closed at the start of the
// block that holds the middle sample.
std::size_t GateClosedAt(std::size_t samples) {
  // Rounds down to a whole number of blocks, because Tone compares this value with its block
  // starts: a sample inside a block would never match and the gate would stay open.
  return samples / 2 / BandLimitedSquare::kMaxBlock * BandLimitedSquare::kMaxBlock;
}
std::vector<float> Tone(std::uint16_t divisor, float level, std::size_t samples) {
  const ToneTimeScale scale(kToneSampleRate);
  BandLimitedSquare square(scale, level);
  square.SetMode(0);
  square.SetDivisor(0, divisor);
  square.SetGate(0, true);
  std::vector<float> out(samples);
  for (std::size_t at = 0; at < samples; at += BandLimitedSquare::kMaxBlock) {
    const std::size_t n = std::min(samples - at, BandLimitedSquare::kMaxBlock);
    // The synthesis takes times in units, not samples, hence the factor. The change is made before
    // the block that starts at that time is rendered.
    if (at == GateClosedAt(samples)) square.SetGate(at * scale.sample, false);
    square.Render(out.data() + at, n);
  }
  return out;
}

TEST(SpeakerVoiceTest, ThePcVoiceStaysWithinTheIdealOnesOvershoot) {
  // Every pitch, the lowest there is, the cone's resonance, the walk's range.
  for (std::uint16_t divisor : {32248, 10847, 5423, 2822, 2711, 2000, 1355, 677, 200, 36}) {
    std::vector<float> samples = Tone(divisor, BandLimitedSquare::kLevel, 40000);
    // A new filter for each pitch starts at rest, so no tail of the previous tone adds to this
    // peak.
    SpeakerFilter(SpeakerVoice::kPc, kToneSampleRate).Apply(samples.data(), samples.size());
    float peak = 0;
    for (float s : samples) peak = std::max(peak, std::abs(s));
    EXPECT_LT(peak, BandLimitedSquare::kOvershoot * BandLimitedSquare::kLevel) << "divisor " << divisor;
  }
}

TEST(SpeakerVoiceTest, TheSameSamplesHoweverTheBlocksAreCutAndSilenceAfterwards) {
  const std::vector<float> tone = Tone(2711, 0.3f, 200000);
  std::vector<float> whole = tone;
  SpeakerFilter(SpeakerVoice::kPc, kToneSampleRate).Apply(whole.data(), whole.size());

  std::vector<float> cut = tone;
  SpeakerFilter filter(SpeakerVoice::kPc, kToneSampleRate);
  std::mt19937 random(7);
  for (std::size_t at = 0; at < cut.size();) {
    // Blocks of 1 to 700 samples, never empty, so that the loop always moves on. The fixed seed
    // makes a failing cut repeatable.
    const std::size_t n = std::min<std::size_t>(cut.size() - at, 1 + random() % 700);
    filter.Apply(cut.data() + at, n);
    at += n;
  }
  ASSERT_EQ(cut, whole);
  // The gate closed half-way: within a tenth of a second the sound has died
  // away to exact zeros, and stays there.
  const std::size_t closed = GateClosedAt(whole.size());
  // Sound still present 200 samples after the closing shows that the zeros checked next come from
  // a tail that ended, not from a wave that was silent throughout.
  EXPECT_NE(whole[closed + 200], 0.0f);
  for (std::size_t i = closed + 4800; i < whole.size(); ++i) ASSERT_EQ(whole[i], 0.0f) << "sample " << i;
}

}  // namespace
}  // namespace tarvol::platform
