#pragma once
// The inside of BandLimitedSquare's rendering: the step table's layout and
// every function a block of samples runs through, defined here so that each
// build of the rendering (band_limited_square.cpp with the build's own
// instructions, band_limited_square_avx2.cpp with AVX2) builds all of them
// into its entry. Included by those two files and nothing else.
// Element-wise float work: every build gives the same samples.

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>

#include "platform/sound/band_limited_square.h"

namespace tarvol::platform {

// Internal to each file that includes this: nothing here is shared between
// the builds.
namespace {

constexpr int kTaps = 2 * BandLimitedSquare::kHalfWidth;
constexpr int kPhases = 512;  // table rows per sample, linearly interpolated

// out[k] = ripple[k] + level for k in [from, to) of a block of n samples,
// eight at a time: up to seven samples past `to` are written too, and the
// next run writes them again. Runs are short (a 1762 Hz tone changes level
// every 14 samples), so a loop without a tail is what makes them cheap; only
// a run that ends near the block's end counts out its last samples.
constexpr std::size_t kRunStride = 8;
[[gnu::always_inline]] inline void EmitRun(float* __restrict out, const float* __restrict ripple, std::size_t from,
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
[[gnu::always_inline]] inline void AddRipple(float* __restrict target, const float* __restrict row,
                                             const float* __restrict slope, float delta, float fraction) {
  for (int j = 0; j < kTaps; ++j) target[j] += delta * (row[j] + fraction * slope[j]);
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

[[gnu::always_inline]] inline void BandLimitedSquare::RenderBlock(float* out, std::size_t n) {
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

[[gnu::always_inline]] inline void BandLimitedSquare::GenerateEdges(std::uint64_t until) {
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

[[gnu::always_inline]] inline BandLimitedSquare::Position BandLimitedSquare::PositionOf(std::uint64_t time) const {
  return {time, time / scale_.sample, time % scale_.sample};
}

[[gnu::always_inline]] inline void BandLimitedSquare::Advance(Position& position, const Stride& stride) const {
  // Without a branch: whether the part of a sample carries over follows no
  // pattern a processor could guess.
  position.time += stride.units;
  position.within += stride.within;
  const std::uint64_t carry = position.within >= scale_.sample ? 1 : 0;
  position.within -= carry * scale_.sample;
  position.sample += stride.samples + carry;
}

[[gnu::always_inline]] inline void BandLimitedSquare::AddStep(const Position& at, float level) {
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

[[gnu::always_inline]] inline float BandLimitedSquare::Level() const {
  if (!gate_open_) return 0.0f;
  return high_ ? amplitude_ : -amplitude_;
}

}  // namespace tarvol::platform
