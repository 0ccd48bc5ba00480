#pragma once
// Reading the first edition's melody back from a capture of its sound (SDL's
// disk driver, or a sound server's monitor): the default melody's first
// tones must stand there at their exact frequencies (1193182 / divisor Hz),
// each 165 tone periods of 2048 input cycles long, back to back with the
// gate open throughout. The capture may run at any sample rate (a server
// resamples the stream to its sink's rate).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace tarvol::testing {

inline constexpr std::int64_t kClockHz = 1193182;  // the speaker's input clock
// One tone of the walk: 5 clock ticks, 165 tone periods of 2048 input cycles.
inline constexpr std::int64_t kToneCycles = 165 * 2048;
inline constexpr float kToneLevel = 0.5f;  // the square wave's amplitude in the stream

// The default melody's first sixteen tones, as `melodrift tones` lists them.
struct FirstTone {
  int frequency;  // asked for, Hz
  int divisor;    // floor(1193180 / frequency)
};
inline constexpr FirstTone kFirstTones[] = {
    {440, 2711}, {494, 2415}, {392, 3043}, {587, 2032}, {1175, 1015}, {1175, 1015}, {587, 2032}, {587, 2032},
    {880, 1355}, {784, 1521}, {622, 1918}, {932, 1280}, {1244, 959},  {1244, 959},  {622, 1918}, {622, 1918},
};
inline constexpr int kFirstToneCount = static_cast<int>(std::size(kFirstTones));

// The wave's edges: where it crosses zero, between samples by linear
// interpolation (a band-limited step is steep and straight there).
struct Edge {
  double at;  // samples
  bool rising;
};
inline std::vector<Edge> EdgesOf(const std::vector<float>& samples, std::size_t from, std::size_t to) {
  std::vector<Edge> edges;
  to = std::min(to, samples.size());
  for (std::size_t i = std::max<std::size_t>(from, 1); i < to; ++i) {
    const float a = samples[i - 1], b = samples[i];
    if ((a < 0) != (b < 0)) edges.push_back({static_cast<double>(i - 1) + a / (a - b), b >= 0});
  }
  return edges;
}

// The first tone's onset at or after sample `from`: the gate's opening, a
// band-limited step from 0 to the wave's high level, centred where it
// passes half of it.
inline std::optional<double> OnsetOf(const std::vector<float>& samples, std::size_t from = 0) {
  for (std::size_t i = std::max<std::size_t>(from, 1); i < samples.size(); ++i) {
    if (samples[i] >= kToneLevel / 2) {
      const float a = samples[i - 1], b = samples[i];
      return static_cast<double>(i - 1) + (kToneLevel / 2 - a) / (b - a);
    }
  }
  return std::nullopt;
}

// The period of edges one period apart: the slope of the least-squares line
// through their times, which averages out the interpolation's small error at
// each edge.
inline double FittedPeriod(const std::vector<double>& times) {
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

// The longest run of near-silent samples (below a tenth of the level) in
// [from, to): a dropout, or the gate closed, where the wave should sound.
inline std::size_t LongestStill(const std::vector<float>& samples, std::size_t from, std::size_t to) {
  std::size_t still = 0, longest = 0;
  for (std::size_t i = from; i < std::min(to, samples.size()); ++i) {
    still = std::abs(samples[i]) < 0.1f * kToneLevel ? still + 1 : 0;
    longest = std::max(longest, still);
  }
  return longest;
}

// Checks that the capture, `rate` samples a second, holds the first sixteen
// tones exact and back to back from its first onset on. Returns the onset
// (samples), or nothing when a fatal check failed.
inline std::optional<double> ExpectFirstTonesExact(const std::vector<float>& samples, double rate) {
  const auto cycles_to_samples = [rate](double cycles) { return cycles * rate / kClockHz; };
  const std::optional<double> onset = OnsetOf(samples);
  EXPECT_TRUE(onset.has_value()) << "no sound in " << samples.size() << " samples";
  if (!onset) return std::nullopt;
  // Where tone k (from 0) begins: an exact count of input cycles converted
  // once, so that nothing builds up.
  const auto tone_start = [&](int k) { return *onset + cycles_to_samples(static_cast<double>(k * kToneCycles)); };
  const double end = tone_start(kFirstToneCount);
  EXPECT_GT(static_cast<double>(samples.size()), end + 64) << "the capture ends before tone " << kFirstToneCount;
  if (static_cast<double>(samples.size()) <= end + 64) return std::nullopt;

  // Before the onset: silence, but for the ripple the gate's step sends
  // ahead (and a resampler's, a little further).
  for (std::size_t i = 0; i + 64 < *onset; ++i) {
    EXPECT_LT(std::abs(samples[i]), 1e-3f) << "sample " << i << " before the onset";
    if (std::abs(samples[i]) >= 1e-3f) break;
  }

  // The gate open throughout: no run of near-silent samples as long as half
  // a period of the highest tone.
  const double shortest_half_period = cycles_to_samples(959 / 2.0);
  const auto from = static_cast<std::size_t>(*onset) + 1, to = static_cast<std::size_t>(end);
  EXPECT_LT(static_cast<double>(LongestStill(samples, from, to)), shortest_half_period);
  float peak = 0;
  for (std::size_t i = from; i < to; ++i) peak = std::max(peak, std::abs(samples[i]));
  EXPECT_LT(peak, 1.0f) << "the steps' overshoot leaves headroom";

  // Each tone's pitch, from its rising edges away from both ends of its stretch.
  const double trim = 48 * rate / 48000;  // more than a step's ripple
  for (int k = 0; k < kFirstToneCount; ++k) {
    const double a = tone_start(k) + trim, b = tone_start(k + 1) - trim;
    std::vector<double> rising;
    for (const Edge& edge : EdgesOf(samples, static_cast<std::size_t>(a), static_cast<std::size_t>(b) + 1)) {
      if (edge.rising && edge.at >= a && edge.at < b) rising.push_back(edge.at);
    }
    EXPECT_GE(rising.size(), 2u) << "tone " << k + 1;
    if (rising.size() < 2) continue;
    const double measured = rate / FittedPeriod(rising);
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
  for (int k = 1; k < kFirstToneCount; ++k) {
    const int old_divisor = kFirstTones[k - 1].divisor, new_divisor = kFirstTones[k].divisor;
    if (old_divisor == new_divisor) continue;
    const double boundary = tone_start(k);
    const double old_half = cycles_to_samples(old_divisor / 2.0), new_half = cycles_to_samples(new_divisor / 2.0);
    const std::vector<Edge> edges = EdgesOf(samples, static_cast<std::size_t>(boundary - 6 * old_half),
                                            static_cast<std::size_t>(boundary + 6 * new_half));
    EXPECT_GE(edges.size(), 4u) << "boundary before tone " << k + 1;
    if (edges.size() < 4) continue;
    std::vector<bool> is_new;
    for (std::size_t j = 0; j + 1 < edges.size(); ++j) {
      const double half = edges[j + 1].at - edges[j].at;
      is_new.push_back(std::abs(half - new_half) < std::abs(half - old_half));
    }
    const auto first_new = std::find(is_new.begin(), is_new.end(), true);
    EXPECT_NE(first_new, is_new.end()) << "no change of pitch around tone " << k + 1;
    EXPECT_NE(first_new, is_new.begin()) << "no old half-cycle before tone " << k + 1;
    if (first_new == is_new.end() || first_new == is_new.begin()) continue;
    EXPECT_TRUE(std::all_of(first_new, is_new.end(), [](bool b) { return b; }))
        << "the half-cycles after the change to tone " << k + 1 << " are not all of the new length";
    const std::size_t change = static_cast<std::size_t>(first_new - is_new.begin());
    EXPECT_LE(edges[change - 1].at, boundary + kSlack) << "tone " << k + 1 << " comes late";
    EXPECT_GE(edges[change].at, boundary - kSlack) << "tone " << k + 1 << " comes early";
  }
  return onset;
}

}  // namespace tarvol::testing
