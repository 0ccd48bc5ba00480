// The first edition's sound end to end: the built program in a pseudo-terminal,
// its audio stream captured by SDL's disk driver (raw samples as the device
// opened them: 32-bit floats in the machine's byte order, one channel, 48000
// Hz). The capture must hold the default melody's first tones at their exact
// frequencies (1193182 / divisor Hz), each 165 tone periods of 2048 input
// cycles long, back to back with the gate open throughout.

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/program_runs.h"
#include "testing/pty_terminal.h"

namespace tarvol::testing {
namespace {

constexpr std::int64_t kClockHz = 1193182;  // the speaker's input clock
constexpr std::int64_t kSampleRate = 48000;
// One tone of the walk: 5 clock ticks, 165 tone periods of 2048 input cycles.
constexpr std::int64_t kToneCycles = 165 * 2048;
constexpr float kLevel = 0.5f;  // the square wave's amplitude in the stream

// The default melody's first sixteen tones, as `melodrift tones` lists them.
struct Tone {
  int frequency;  // asked for, Hz
  int divisor;    // floor(1193180 / frequency)
};
constexpr Tone kFirstTones[] = {
    {440, 2711},  {494, 2415},  {392, 3043}, {587, 2032}, {1175, 1015}, {1175, 1015},
    {587, 2032},  {587, 2032},  {880, 1355}, {784, 1521}, {622, 1918},  {932, 1280},
    {1244, 959},  {1244, 959},  {622, 1918}, {622, 1918},
};
constexpr int kTones = static_cast<int>(std::size(kFirstTones));

double CyclesToSamples(double cycles) { return cycles * kSampleRate / kClockHz; }

// Where tone k (from 0) begins, in samples after the first one's onset: an
// exact count of input cycles converted once, so that nothing builds up.
double ToneStart(double onset, int k) {
  return onset + static_cast<double>(k * kToneCycles * kSampleRate) / kClockHz;
}

std::vector<float> ReadSamples(const std::string& path) {
  const std::string bytes = ReadFile(path);
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

// The wave's edges: where it crosses zero, between samples by linear
// interpolation (a band-limited step is steep and straight there).
struct Edge {
  double at;  // samples
  bool rising;
};
std::vector<Edge> EdgesOf(const std::vector<float>& samples, std::size_t from, std::size_t to) {
  std::vector<Edge> edges;
  for (std::size_t i = std::max<std::size_t>(from, 1); i < to; ++i) {
    const float a = samples[i - 1], b = samples[i];
    if ((a < 0) != (b < 0)) edges.push_back({static_cast<double>(i - 1) + a / (a - b), b >= 0});
  }
  return edges;
}

// The first tone's onset: the gate's opening, a band-limited step from 0 to
// the wave's high level, centred where it passes half of it.
std::optional<double> OnsetOf(const std::vector<float>& samples) {
  for (std::size_t i = 1; i < samples.size(); ++i) {
    if (samples[i] >= kLevel / 2) {
      const float a = samples[i - 1], b = samples[i];
      return static_cast<double>(i - 1) + (kLevel / 2 - a) / (b - a);
    }
  }
  return std::nullopt;
}

// The period of edges one period apart: the slope of the least-squares line
// through their times, which averages out the interpolation's small error at
// each edge.
double FittedPeriod(const std::vector<double>& times) {
  const double n = static_cast<double>(times.size());
  const double mean_index = (n - 1) / 2;
  double mean_time = 0;
  for (double t : times) mean_time += t / n;
  double covariance = 0, variance = 0;
  for (std::size_t i = 0; i < times.size(); ++i) {
    const double di = static_cast<double>(i) - mean_index;
    covariance += di * (times[i] - mean_time);
    variance += di * di;
  }
  return covariance / variance;
}

enum class WayOut { kKey, kTerminate };
void PrintTo(WayOut way, std::ostream* out) { *out << (way == WayOut::kKey ? "Key" : "Terminate"); }

class FirstEditionSound : public ::testing::TestWithParam<WayOut> {};

TEST_P(FirstEditionSound, CaptureHoldsTheFirstTonesExactAndBackToBack) {
  const ScratchDirectory scratch;
  const std::string capture = scratch.File("capture.f32");
  {
    // The disk driver waits a millisecond per block of 512 samples: some ten
    // times real time, so that each step of the walk still has tens of
    // milliseconds to ask for its tone on a busy machine. Flat out (no wait,
    // a tone per millisecond) a step that is held up now and then lets the
    // queue run dry, and the capture has gaps that are no fault of the program.
    PtyTerminal terminal({kTarvol}, {.environment = {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + capture,
                                                     "SDL_DISKAUDIODELAY=1"}});
    // A dot is written while its tone sounds: at the twentieth the first
    // sixteen have been played out.
    ASSERT_TRUE(terminal.WaitFor([](const PtyTerminal& t) { return DotsWritten(t) >= 20; }, kLongWait))
        << terminal.Dump();
    if (GetParam() == WayOut::kKey) {
      terminal.Type("k");
    } else {
      terminal.Signal(SIGTERM);
    }
    ASSERT_EQ(terminal.WaitForExit(kLongWait), 0) << terminal.Dump();
  }
  const std::vector<float> samples = ReadSamples(capture);
  const std::optional<double> onset = OnsetOf(samples);
  ASSERT_TRUE(onset.has_value()) << "no sound in " << samples.size() << " samples";
  const double end = ToneStart(*onset, kTones);
  ASSERT_GT(static_cast<double>(samples.size()), end + 64) << "the capture ends before tone " << kTones;

  // Before the onset: silence, but for the ripple the gate's step sends ahead.
  for (std::size_t i = 0; i + 20 < *onset; ++i) ASSERT_EQ(samples[i], 0.0f) << "sample " << i;

  // The gate open throughout: away from the edges the wave stays near its
  // levels; no run of near-silent samples as long as half a period of the
  // highest tone.
  const double shortest_half_period = CyclesToSamples(959 / 2.0);
  std::size_t still = 0, longest_still = 0;
  float peak = 0;
  for (auto i = static_cast<std::size_t>(*onset) + 1; i < static_cast<std::size_t>(end); ++i) {
    still = std::abs(samples[i]) < 0.1f * kLevel ? still + 1 : 0;
    longest_still = std::max(longest_still, still);
    peak = std::max(peak, std::abs(samples[i]));
  }
  EXPECT_LT(static_cast<double>(longest_still), shortest_half_period);
  EXPECT_LT(peak, 1.0f) << "the steps' overshoot leaves headroom";

  // Each tone's pitch, from its rising edges away from both ends of its stretch.
  constexpr double kTrim = 48;  // samples: more than a step's ripple
  for (int k = 0; k < kTones; ++k) {
    const double from = ToneStart(*onset, k) + kTrim, to = ToneStart(*onset, k + 1) - kTrim;
    std::vector<double> rising;
    for (const Edge& edge : EdgesOf(samples, static_cast<std::size_t>(from), static_cast<std::size_t>(to) + 1)) {
      if (edge.rising && edge.at >= from && edge.at < to) rising.push_back(edge.at);
    }
    ASSERT_GE(rising.size(), 2u) << "tone " << k + 1;
    const double measured = kSampleRate / FittedPeriod(rising);
    const double expected = static_cast<double>(kClockHz) / kFirstTones[k].divisor;
    // Finer than the 1.7e-6 that a clock of 1193180 Hz would be off by, let
    // alone a neighbouring divisor (1/959 away at the least).
    EXPECT_NEAR(measured, expected, expected * 1e-6)
        << "tone " << k + 1 << " asked for " << kFirstTones[k].frequency << " Hz";
  }

  // Where the pitch changes, the half-cycle under way at the boundary ends
  // with the old length and the next has the new one: the first edge at or
  // after the boundary is where the half-cycles change length.
  constexpr double kSlack = 0.5;  // samples: several times the edges' interpolation error
  for (int k = 1; k < kTones; ++k) {
    const int old_divisor = kFirstTones[k - 1].divisor, new_divisor = kFirstTones[k].divisor;
    if (old_divisor == new_divisor) continue;
    const double boundary = ToneStart(*onset, k);
    const double old_half = CyclesToSamples(old_divisor / 2.0), new_half = CyclesToSamples(new_divisor / 2.0);
    const std::vector<Edge> edges = EdgesOf(samples, static_cast<std::size_t>(boundary - 6 * old_half),
                                            static_cast<std::size_t>(boundary + 6 * new_half));
    ASSERT_GE(edges.size(), 4u) << "boundary before tone " << k + 1;
    std::vector<bool> is_new;
    for (std::size_t j = 0; j + 1 < edges.size(); ++j) {
      const double half = edges[j + 1].at - edges[j].at;
      is_new.push_back(std::abs(half - new_half) < std::abs(half - old_half));
    }
    const auto first_new = std::find(is_new.begin(), is_new.end(), true);
    ASSERT_NE(first_new, is_new.end()) << "no change of pitch around tone " << k + 1;
    ASSERT_NE(first_new, is_new.begin()) << "no old half-cycle before tone " << k + 1;
    EXPECT_TRUE(std::all_of(first_new, is_new.end(), [](bool b) { return b; }))
        << "the half-cycles after the change to tone " << k + 1 << " are not all of the new length";
    const std::size_t change = static_cast<std::size_t>(first_new - is_new.begin());
    EXPECT_LE(edges[change - 1].at, boundary + kSlack) << "tone " << k + 1 << " comes late";
    EXPECT_GE(edges[change].at, boundary - kSlack) << "tone " << k + 1 << " comes early";
  }
}

INSTANTIATE_TEST_SUITE_P(WaysOut, FirstEditionSound, ::testing::Values(WayOut::kKey, WayOut::kTerminate),
                         [](const auto& info) { return info.param == WayOut::kKey ? "Key" : "Terminate"; });

}  // namespace
}  // namespace tarvol::testing
