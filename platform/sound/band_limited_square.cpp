#include "platform/sound/band_limited_square.h"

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
// Of the sample rate: the pass band ends at 22 kHz at 48000 Hz, and at the
// same share of any other rate (20.2 kHz at 44100 Hz, 44 kHz at 96000 Hz).
constexpr double kCutoff = 22000.0 / 48000.0;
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

}  // namespace

// The step's ripple: the band-limited step minus the plain one. For an edge
// that falls a fraction p / kPhases of a sample after a sample's instant, the
// k-th sample after it (k = 1 - kHalfWidth .. kHalfWidth, tap j = k - 1 +
// kHalfWidth) gets rows[p].ripple[j] per unit of step; slope[j] leads to the
// next row. A row's two halves lie together, four cache lines.
struct BandLimitedSquare::StepTable {
  struct alignas(64) Row {
    std::array<float, kTaps> ripple;
    std::array<float, kTaps> slope;
  };
  std::array<Row, kPhases + 1> rows;
};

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

namespace {

// out[k] = ripple[k] + level for k in [from, to) of a block of n samples,
// eight at a time: up to seven samples past `to` are written too, and the
// next run writes them again. Runs are short (a 1762 Hz tone changes level
// every 14 samples), so a loop without a tail is what makes them cheap; only
// a run that ends near the block's end counts out its last samples.
constexpr std::size_t kRunStride = 8;
inline void EmitRun(float* __restrict out, const float* __restrict ripple, std::size_t from,
                    std::size_t to, std::size_t n, float level) {
  std::size_t k = from;
  if (to + kRunStride <= n) {
    for (; k < to; k += kRunStride) {
      for (std::size_t j = 0; j < kRunStride; ++j) out[k + j] = ripple[k + j] + level;
    }
  } else {
    for (; k < to; ++k) out[k] = ripple[k] + level;
  }
}

// One step's ripple, interpolated between two table rows, scaled by its size.
inline void AddRipple(float* __restrict target, const float* __restrict row, const float* __restrict slope,
                      float delta, float fraction) {
  for (int j = 0; j < kTaps; ++j) target[j] += delta * (row[j] + fraction * slope[j]);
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

// Rendering, with the edges it generates, is also built for processors with
// AVX2 (chosen when the program loads), everything it calls built in.
// Element-wise float work: every build gives the same samples.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(TARVOL_NO_MULTIVERSIONING)
__attribute__((target_clones("avx2", "default"), flatten))
#endif
void BandLimitedSquare::Render(float* out, std::size_t n) {
  assert(n <= kMaxBlock);
  GenerateEdges((emitted_ + n) * scale_.sample);
  // Each run of one level, its ripple added.
  float* ripple = ripple_.data();
  std::size_t from = 0, used = 0;
  for (; used < change_count_ && changes_[used].sample < emitted_ + n; ++used) {
    const auto to = static_cast<std::size_t>(changes_[used].sample - emitted_);
    EmitRun(out, ripple, from, to, n, output_level_);
    from = to;
    output_level_ = changes_[used].level;
  }
  EmitRun(out, ripple, from, n, n, output_level_);
  std::copy(changes_.begin() + static_cast<std::ptrdiff_t>(used),
            changes_.begin() + static_cast<std::ptrdiff_t>(change_count_), changes_.begin());
  change_count_ -= used;
  // The ripple that reaches past this block moves to the front; the rest is
  // left zero for the ripple still to come.
  const std::size_t rest = extent_ > n ? extent_ - n : 0;
  std::memmove(ripple, ripple + n, rest * sizeof(float));
  std::fill(ripple + rest, ripple + std::max(extent_, n), 0.0f);
  extent_ = rest;
  emitted_ += n;
}

void BandLimitedSquare::GenerateEdges(std::uint64_t until) {
  if (following_ && running_ && next_edge_.time < until) {
    // Whole periods at once: after one the wave is where it was, a period
    // later. (A Position is just its time taken apart: any way of getting
    // there gives the same one.)
    const std::uint64_t period = strides_[0].units + strides_[1].units;
    const std::uint64_t periods = (until - next_edge_.time) / period;
    if (periods > 1) {
      const std::uint64_t time = next_edge_.time + (periods - 1) * period;
      next_edge_ = PositionOf(time);
    }
  }
  while (running_ && next_edge_.time < until) {
    const Position edge = next_edge_;
    high_ = !high_;
    Advance(next_edge_, strides_[high_]);
    AddStep(edge, Level());
  }
}

BandLimitedSquare::Position BandLimitedSquare::PositionOf(std::uint64_t time) const {
  return {time, time / scale_.sample, time % scale_.sample};
}

BandLimitedSquare::Stride BandLimitedSquare::StrideOf(std::uint32_t cycles) const {
  const std::uint64_t units = cycles * scale_.cycle;
  return {units, units / scale_.sample, units % scale_.sample};
}

void BandLimitedSquare::Advance(Position& position, const Stride& stride) const {
  // Without a branch: whether the part of a sample carries over follows no
  // pattern a processor could guess.
  position.time += stride.units;
  position.within += stride.within;
  const std::uint64_t carry = position.within >= scale_.sample ? 1 : 0;
  position.within -= carry * scale_.sample;
  position.sample += stride.samples + carry;
}

void BandLimitedSquare::AddStep(const Position& at, float level) {
  const float delta = level - level_;
  if (delta == 0.0f) return;
  if (step_log_ != nullptr) step_log_->push_back({at.time, level});
  if (following_) {
    level_ = level;
    return;
  }
  // Where between two table rows the edge falls: exact enough for the
  // interpolation, and the same on every device.
  // (Signed conversions: single instructions; `within` is below 2^20.)
  const double row = static_cast<double>(static_cast<std::int64_t>(at.within)) * phases_per_unit_;
  const auto phase = static_cast<std::int64_t>(row);
  const auto fraction = static_cast<float>(row - static_cast<double>(phase));
  // Samples leave kHalfWidth samples late, so that a step's ripple can reach
  // back before its time: the plain level changes from the first sample
  // after the edge, the ripple starts kHalfWidth - 1 samples before that.
  assert(at.sample >= emitted_);
  const std::size_t first = at.sample + 1 - emitted_;
  assert(first + kTaps <= ripple_.size() && change_count_ < changes_.size());
  if (at.sample < emitted_ || first + kTaps > ripple_.size() || change_count_ == changes_.size()) {
    return;  // told out of order
  }
  level_ = level;
  changes_[change_count_++] = {at.sample + 1 + kHalfWidth, level};
  const StepTable::Row& row_of_phase = table_->rows[static_cast<std::size_t>(phase)];
  AddRipple(ripple_.data() + first, row_of_phase.ripple.data(), row_of_phase.slope.data(), delta, fraction);
  extent_ = std::max(extent_, first + kTaps);
}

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

float BandLimitedSquare::Level() const {
  if (!gate_open_) return 0.0f;
  return high_ ? amplitude_ : -amplitude_;
}

}  // namespace tarvol::platform
