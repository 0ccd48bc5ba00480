#include "platform/sound/band_limited_square.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "cpu/vector_kernel.h"
#include "platform/sound/band_limited_square_render.h"

namespace tarvol::platform {

namespace {

// Of the sample rate: the pass band ends at 22 kHz at 48000 Hz, and at the
// same share of any other rate (20.2 kHz at 44100 Hz, 44 kHz at 96000 Hz).
constexpr double kCutoff = 22000.0 / 48000.0;
constexpr double kKaiserBeta = 10.0;  // the window's side lobes lie below -100 dB

// The modified Bessel function I0, by its power series.
double BesselI0(double x) {
  double sum = 1.0, term = 1.0;
  const double quarter_square = x * x / 4.0;
  for (int k = 1; term > 1e-20 * sum; ++k) {
    term *= quarter_square / (static_cast<double>(k) * k);
    sum += term;
  }
  return sum;
}

}  // namespace

namespace {

using StepTable = BandLimitedSquare::StepTable;

StepTable BuildStepTable() {
  constexpr int half = BandLimitedSquare::kHalfWidth;
  const double window_norm = BesselI0(kKaiserBeta);
  auto impulse = [&](double y) {
    const double sinc = y == 0.0 ? 2.0 * kCutoff
                                 : std::sin(2.0 * std::numbers::pi * kCutoff * y) / (std::numbers::pi * y);
    const double r = y / half;
    return sinc * BesselI0(kKaiserBeta * std::sqrt(std::max(0.0, 1.0 - r * r))) / window_norm;
  };
  // The step at y = -half + q / kPhases, by Simpson's rule on each interval.
  constexpr int intervals = kTaps * kPhases;
  std::vector<double> step(intervals + 1, 0.0);
  const double h = 1.0 / kPhases;
  for (int q = 0; q < intervals; ++q) {
    const double a = -half + q * h;
    step[q + 1] = step[q] + h / 6.0 * (impulse(a) + 4.0 * impulse(a + h / 2) + impulse(a + h));
  }
  const double total = step[intervals];
  StepTable table;
  for (int p = 0; p <= kPhases; ++p) {
    for (int j = 0; j < kTaps; ++j) {
      // Tap j of row p lies at y = j + 1 - half - p / kPhases samples from the edge.
      const int q = (j + 1) * kPhases - p;
      const double plain = j >= half ? 1.0 : 0.0;
      table.rows[p].ripple[j] = static_cast<float>(step[q] / total - plain);
    }
  }
  for (int p = 0; p <= kPhases; ++p) {
    for (int j = 0; j < kTaps; ++j) {
      table.rows[p].slope[j] = p < kPhases ? table.rows[p + 1].ripple[j] - table.rows[p].ripple[j] : 0.0f;
    }
  }
  return table;
}

const StepTable& Table() {
  static const StepTable table = BuildStepTable();
  return table;
}

}  // namespace

BandLimitedSquare::BandLimitedSquare(ToneTimeScale scale, float level)
    : scale_(scale),
      amplitude_(level),
      phases_per_unit_(kPhases / static_cast<double>(scale.sample)),
      table_(&Table()),  // built now, never inside an audio callback
      ripple_(kMaxBlock + 2 * kHalfWidth + kRunStride + 2, 0.0f),
      // At most one edge per 18 input cycles: 1.4 per sample at 48000 Hz.
      changes_(2 * ripple_.size() + 16) {}

void BandLimitedSquare::SetMode(std::uint64_t time) {
  GenerateEdges(time);
  running_ = false;
  divisor_ = 0;
  high_ = true;
  AddStep(PositionOf(time), Level());
}

void BandLimitedSquare::SetDivisor(std::uint64_t time, std::uint16_t divisor) {
  GenerateEdges(time);
  divisor_ = divisor;
  // Mode 3: an odd count stays high one cycle longer than low; a count of 0
  // counts 65536. The half-cycle under way keeps the length it began with.
  const std::uint32_t count = divisor == 0 ? 65536u : divisor;
  strides_[1] = StrideOf((count + 1) / 2);
  strides_[0] = StrideOf(std::max<std::uint32_t>(count / 2, 1));
  if (!running_) {
    // A stopped wave starts counting now, its output high.
    running_ = true;
    next_edge_ = PositionOf(time);
    Advance(next_edge_, strides_[high_]);
  }
}

void BandLimitedSquare::SetGate(std::uint64_t time, bool open) {
  GenerateEdges(time);
  gate_open_ = open;
  if (!open) running_ = false;  // a closed gate stops the count
  AddStep(PositionOf(time), Level());
}

BandLimitedSquare::Stride BandLimitedSquare::StrideOf(std::uint32_t cycles) const {
  const std::uint64_t units = cycles * scale_.cycle;
  return {units, units / scale_.sample, units % scale_.sample};
}

void BandLimitedSquare::Render(float* out, std::size_t n) {
  using Entry = void (BandLimitedSquare::*)(float*, std::size_t);
  static constexpr cpu::Kernel<Entry> kKernels[] = {
#if defined(__x86_64__)
    {cpu::InstructionSet::kAvx2, &BandLimitedSquare::RenderAvx2},
#endif
    {cpu::InstructionSet::kPortable, &BandLimitedSquare::RenderPortable},
  };
  (this->*cpu::Choose(kKernels))(out, n);
}

void BandLimitedSquare::RenderPortable(float* out, std::size_t n) { RenderBlock(out, n); }

BandLimitedSquare::WaveState BandLimitedSquare::StateAt(std::uint64_t time) {
  GenerateEdges(time);
  return {gate_open_, running_, high_, divisor_, {strides_[0], strides_[1]}, next_edge_, level_};
}

void BandLimitedSquare::StartAt(const WaveState& state, std::uint64_t first) {
  gate_open_ = state.gate_open;
  running_ = state.running;
  high_ = state.high;
  divisor_ = state.divisor;
  strides_[0] = state.strides[0];
  strides_[1] = state.strides[1];
  next_edge_ = state.next_edge;
  level_ = state.level;
  output_level_ = state.level;
  emitted_ = first;
  std::fill(ripple_.begin(), ripple_.end(), 0.0f);
  extent_ = 0;
  change_count_ = 0;
  following_ = false;
}

}  // namespace tarvol::platform
