#include "platform/sound/band_limited_square.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "cpu/vector_kernel.h"

namespace tarvol::platform {
namespace {

const ToneTimeScale kScale(kToneSampleRate);

std::vector<float> RenderSamples(BandLimitedSquare& square, std::size_t count) {
  std::vector<float> samples(count);
  for (std::size_t done = 0; done < count;) {
    const std::size_t n = std::min(BandLimitedSquare::kMaxBlock, count - done);
    square.Render(samples.data() + done, n);
    done += n;
  }
  return samples;
}

// A steady square wave of `divisor`, its first `settle` samples dropped.
std::vector<float> SteadyWave(std::uint16_t divisor, std::size_t count, std::size_t settle = 4800) {
  BandLimitedSquare square(kScale);
  square.SetMode(0);
  square.SetGate(0, true);
  square.SetDivisor(0, divisor);
  std::vector<float> samples = RenderSamples(square, settle + count);
  samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(settle));
  return samples;
}

void Fft(std::vector<std::complex<double>>& a) {
  const std::size_t n = a.size();
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (std::size_t length = 2; length <= n; length <<= 1) {
    const double angle = -2.0 * std::numbers::pi / static_cast<double>(length);
    for (std::size_t start = 0; start < n; start += length) {
      for (std::size_t k = 0; k < length / 2; ++k) {
        const std::complex<double> w = std::polar(1.0, angle * static_cast<double>(k));
        const std::complex<double> u = a[start + k];
        const std::complex<double> v = a[start + k + length / 2] * w;
        a[start + k] = u + v;
        a[start + k + length / 2] = u - v;
      }
    }
  }
}

double BesselI0(double x) {
  double sum = 1.0, term = 1.0;
  for (int k = 1; term > 1e-20 * sum; ++k) {
    term *= x * x / 4.0 / (static_cast<double>(k) * k);
    sum += term;
  }
  return sum;
}

// Levels in dB against the fundamental of the ideal square of amplitude
// kLevel (4 / pi of it): the fundamental as heard, and the strongest
// component between 20 Hz and 20 kHz that is not a harmonic of the tone.
struct Spectrum {
  double fundamental_db;
  double worst_alias_db;
  double worst_alias_hz;
};

Spectrum Analyse(const std::vector<float>& samples, double tone_hz) {
  // A Kaiser window of beta 20: its side lobes lie far below the bar.
  const std::size_t n = samples.size();
  const double beta = 20.0;
  std::vector<std::complex<double>> a(n);
  double window_sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double r = 2.0 * static_cast<double>(i) / static_cast<double>(n - 1) - 1.0;
    const double w = BesselI0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / BesselI0(beta);
    window_sum += w;
    a[i] = samples[i] * w;
  }
  // The fundamental at its exact frequency, before the transform.
  std::complex<double> at_tone = 0;
  for (std::size_t i = 0; i < n; ++i) {
    at_tone += a[i] * std::polar(1.0, -2.0 * std::numbers::pi * tone_hz * static_cast<double>(i) / kToneSampleRate);
  }
  Fft(a);
  const double bin_hz = kToneSampleRate / static_cast<double>(n);
  const double reference = 4.0 / std::numbers::pi * BandLimitedSquare::kLevel * window_sum / 2.0;
  auto db = [&](std::size_t k) { return 20.0 * std::log10(std::abs(a[k]) / reference + 1e-300); };
  const double guard_bins = 12;  // the window's main lobe is about 6.5 bins each side
  Spectrum result{20.0 * std::log10(std::abs(at_tone) / reference + 1e-300), -INFINITY, 0};
  for (std::size_t k = static_cast<std::size_t>(20.0 / bin_hz); k * bin_hz <= 20000.0; ++k) {
    const double hz = static_cast<double>(k) * bin_hz;
    const double harmonic = std::round(hz / tone_hz);
    if (harmonic >= 1 && std::abs(hz - harmonic * tone_hz) <= guard_bins * bin_hz) continue;
    if (db(k) > result.worst_alias_db) result.worst_alias_db = db(k), result.worst_alias_hz = hz;
  }
  return result;
}

TEST(BandLimitedSquare, NoAliasAbove100DbBelowTheFundamental) {
  for (std::uint16_t divisor : {36, 677, 2711}) {
    const double tone_hz = static_cast<double>(kSpeakerClockHz) / divisor;
    const Spectrum spectrum = Analyse(SteadyWave(divisor, 1 << 17), tone_hz);
    std::printf("divisor %5u (%8.2f Hz): strongest alias %7.1f dB at %8.1f Hz\n", divisor, tone_hz,
                spectrum.worst_alias_db, spectrum.worst_alias_hz);
    EXPECT_LT(spectrum.worst_alias_db, -100.0) << "divisor " << divisor << " at " << spectrum.worst_alias_hz << " Hz";
    if (tone_hz < 20000) {
      EXPECT_NEAR(spectrum.fundamental_db, 0.0, 0.01) << divisor;
    }
  }
}

TEST(BandLimitedSquare, InaudibleToneStaysNearlySilentAndLevelsKeepHeadroom) {
  const std::vector<float> high = SteadyWave(36, 48000);
  const float loudest_high = std::abs(
      *std::max_element(high.begin(), high.end(), [](float x, float y) { return std::abs(x) < std::abs(y); }));
  EXPECT_LT(loudest_high, 1e-4f);  // -74 dB of full scale: nothing to hear

  // A gate opening and closing at odd times around a low tone.
  BandLimitedSquare square(kScale);
  square.SetMode(1234567);
  square.SetGate(1234567, true);
  square.SetDivisor(1234567, 10847);
  std::vector<float> samples = RenderSamples(square, 1600);
  square.SetGate(987654321, false);  // at sample 1655.5
  const std::vector<float> rest = RenderSamples(square, 48000 - 1600);
  samples.insert(samples.end(), rest.begin(), rest.end());
  float peak = 0;
  for (float s : samples) peak = std::max(peak, std::abs(s));
  EXPECT_GT(peak, BandLimitedSquare::kLevel);
  EXPECT_LT(peak, 1.2f * BandLimitedSquare::kLevel);
  // Silence before the first step's reach and after the last one's is exact.
  // (Samples come out kHalfWidth late; a step reaches kHalfWidth each side.)
  const std::size_t first_step = 1234567 / kScale.sample;
  const std::size_t last_step = 987654321 / kScale.sample;
  for (std::size_t k = 0; k <= first_step; ++k) ASSERT_EQ(samples[k], 0.0f) << k;
  EXPECT_NE(samples[first_step + 1], 0.0f);
  EXPECT_NE(samples[last_step + 2 * BandLimitedSquare::kHalfWidth], 0.0f);
  for (std::size_t k = last_step + 2 * BandLimitedSquare::kHalfWidth + 1; k < samples.size(); ++k)
    ASSERT_EQ(samples[k], 0.0f) << k;
}

TEST(BandLimitedSquare, EdgesFallAtExactCyclesAndADivisorChangeKeepsThePhase) {
  BandLimitedSquare square(kScale);
  std::vector<BandLimitedSquare::Step> steps;
  square.LogSteps(&steps);
  const std::uint64_t c = kScale.cycle;
  square.SetMode(0);
  square.SetGate(0, true);
  square.SetDivisor(0, 677);         // high 339 cycles, low 338
  square.SetDivisor(1000 * c, 100);  // inside the third half-cycle (677..1016)
  square.SetGate(1300 * c, false);
  RenderSamples(square, 100);
  const float h = BandLimitedSquare::kLevel;
  const std::vector<std::pair<std::uint64_t, float>> expected = {
      {0, h},         {339 * c, -h}, {677 * c, h},   {1016 * c, -h}, {1066 * c, h},
      {1116 * c, -h}, {1166 * c, h}, {1216 * c, -h}, {1266 * c, h},  {1300 * c, 0}};
  ASSERT_EQ(steps.size(), expected.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i].time, expected[i].first) << i;
    EXPECT_EQ(steps[i].level, expected[i].second) << i;
  }
}

TEST(BandLimitedSquare, EveryBuildOfTheRenderingGivesTheSameSamples) {
  // Tones high and low, gate steps, divisor changes inside half-cycles, cut
  // into blocks of uneven sizes (runs that end near a block's end take the
  // rendering's other path): rendered by each build the processor runs,
  // sample for sample the portable one's.
  auto render = [] {
    BandLimitedSquare square(kScale);
    const std::uint64_t c = kScale.cycle;
    square.SetMode(0);
    square.SetGate(0, true);
    std::vector<float> samples;
    std::uint64_t time = 0;
    std::size_t block = 1;
    for (std::uint16_t divisor : {677, 36, 1193, 0, 100, 2711, 54, 6000}) {
      square.SetDivisor(time, divisor);
      if (divisor == 100) square.SetGate(time + 5000 * c, false);
      if (divisor == 2711) square.SetGate(time + 333 * c, true);
      time += 400000 * c;
      const auto until = static_cast<std::size_t>(time / kScale.sample);
      while (samples.size() < until) {
        const std::size_t n = std::min({block, BandLimitedSquare::kMaxBlock, until - samples.size()});
        samples.resize(samples.size() + n);
        square.Render(samples.data() + samples.size() - n, n);
        block = block * 7 % 4099 + 1;
      }
    }
    return samples;
  };
  std::vector<float> portable;
  {
    const cpu::KernelLimit held(cpu::InstructionSet::kPortable);
    portable = render();
  }
  ASSERT_GT(portable.size(), 100000u);
  for (cpu::InstructionSet set : cpu::RunnableInstructionSets()) {
    const cpu::KernelLimit held(set);
    const std::vector<float> samples = render();
    ASSERT_EQ(samples.size(), portable.size());
    for (std::size_t k = 0; k < samples.size(); ++k)
      ASSERT_EQ(samples[k], portable[k]) << cpu::NameOf(set) << " at " << k;
  }
}

}  // namespace
}  // namespace tarvol::platform
