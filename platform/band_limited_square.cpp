#include "platform/band_limited_square.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstring>
#include <numbers>

namespace tarvol::platform {

namespace {

constexpr int kTaps = 2 * BandLimitedSquare::kHalfWidth;
constexpr int kPhases = 512;                    // table rows per sample, linearly interpolated
constexpr double kCutoff = 22000.0 / 48000.0;   // of the sample rate: the pass band ends at 22 kHz
constexpr double kKaiserBeta = 10.0;            // the window's side lobes lie below -100 dB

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

// The step's ripple: the band-limited step minus the plain one. For an edge
// that falls a fraction p / kPhases of a sample after a sample's instant, the
// k-th sample after it (k = 1 - kHalfWidth .. kHalfWidth, tap j = k - 1 +
// kHalfWidth) gets ripple[p][j] per unit of step.
struct StepTable {
  alignas(64) std::array<std::array<float, kTaps>, kPhases + 1> ripple;
  alignas(64) std::array<std::array<float, kTaps>, kPhases + 1> slope;  // to the next row
};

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
      table.ripple[p][j] = static_cast<float>(step[q] / total - plain);
    }
  }
  for (int p = 0; p <= kPhases; ++p) {
    for (int j = 0; j < kTaps; ++j) {
      table.slope[p][j] = p < kPhases ? table.ripple[p + 1][j] - table.ripple[p][j] : 0.0f;
    }
  }
  return table;
}

const StepTable& Table() {
  static const StepTable table = BuildStepTable();
  return table;
}

}  // namespace

BandLimitedSquare::BandLimitedSquare(ToneTimeScale scale)
    : scale_(scale), pending_(kMaxBlock + 2 * kHalfWidth + 2, 0.0f) {
  Table();  // built now, never inside an audio callback
}

void BandLimitedSquare::SetMode(std::uint64_t time) {
  GenerateEdges(time);
  running_ = false;
  divisor_ = 0;
  high_ = true;
  AddStep(time, Level());
}

void BandLimitedSquare::SetDivisor(std::uint64_t time, std::uint16_t divisor) {
  GenerateEdges(time);
  divisor_ = divisor;
  // A running wave finishes the half-cycle under way; a stopped one starts
  // counting now, its output high.
  if (!running_) {
    running_ = true;
    next_edge_ = time + HalfCycle() * scale_.cycle;
  }
}

void BandLimitedSquare::SetGate(std::uint64_t time, bool open) {
  GenerateEdges(time);
  gate_open_ = open;
  if (!open) running_ = false;  // a closed gate stops the count
  AddStep(time, Level());
}

void BandLimitedSquare::Render(float* out, std::size_t n) {
  assert(n <= kMaxBlock);
  GenerateEdges((emitted_ + n) * scale_.sample);
  FillLevelTo(emitted_ + n);
  std::copy_n(pending_.begin(), n, out);
  const std::size_t rest = extent_ > n ? extent_ - n : 0;
  std::memmove(pending_.data(), pending_.data() + n, rest * sizeof(float));
  std::fill(pending_.begin() + static_cast<std::ptrdiff_t>(rest),
            pending_.begin() + static_cast<std::ptrdiff_t>(std::max(extent_, n)), 0.0f);
  extent_ = rest;
  emitted_ += n;
}

void BandLimitedSquare::GenerateEdges(std::uint64_t until) {
  while (running_ && next_edge_ < until) {
    const std::uint64_t edge = next_edge_;
    high_ = !high_;
    next_edge_ += HalfCycle() * scale_.cycle;
    AddStep(edge, Level());
  }
}

void BandLimitedSquare::AddStep(std::uint64_t time, float level) {
  const float delta = level - level_;
  if (delta == 0.0f) return;
  if (step_log_ != nullptr) step_log_->push_back({time, level});
  const std::uint64_t sample = time / scale_.sample;
  const std::uint64_t scaled = (time % scale_.sample) * kPhases;
  const std::uint64_t phase = scaled / scale_.sample;
  const float fraction = static_cast<float>(static_cast<double>(scaled % scale_.sample) /
                                            static_cast<double>(scale_.sample));
  // Samples leave kHalfWidth samples late, so that a step's ripple can reach
  // back before its time: the plain level changes from the first sample
  // after the edge, the ripple starts kHalfWidth - 1 samples before that.
  FillLevelTo(sample + 1 + kHalfWidth);
  level_ = level;
  assert(sample >= emitted_);
  const std::size_t first = sample + 1 - emitted_;
  assert(first + kTaps <= pending_.size());
  if (sample < emitted_ || first + kTaps > pending_.size()) return;  // told out of order
  const float* ripple = Table().ripple[phase].data();
  const float* slope = Table().slope[phase].data();
  float* target = pending_.data() + first;
  for (int j = 0; j < kTaps; ++j) target[j] += delta * (ripple[j] + fraction * slope[j]);
  extent_ = std::max(extent_, first + kTaps);
}

void BandLimitedSquare::FillLevelTo(std::uint64_t end) {
  if (end <= filled_) return;
  const std::size_t from = filled_ - emitted_;
  const std::size_t to = std::min<std::size_t>(end - emitted_, pending_.size());
  assert(to == end - emitted_);
  const float level = level_;
  float* target = pending_.data();
  for (std::size_t k = from; k < to; ++k) target[k] += level;
  filled_ = end;
  extent_ = std::max(extent_, to);
}

std::uint32_t BandLimitedSquare::HalfCycle() const {
  // Mode 3: an odd count stays high one cycle longer than low. A count of 0
  // counts 65536.
  const std::uint32_t count = divisor_ == 0 ? 65536u : divisor_;
  return high_ ? (count + 1) / 2 : std::max<std::uint32_t>(count / 2, 1);
}

float BandLimitedSquare::Level() const {
  if (!gate_open_) return 0.0f;
  return high_ ? kLevel : -kLevel;
}

}  // namespace tarvol::platform
