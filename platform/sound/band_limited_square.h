#pragma once
// BandLimitedSquare: the speaker's sound as samples. The square wave is kept
// as its edges at exact times; each edge, and each opening or closing of the
// gate, is written as a band-limited step (a windowed-sinc step of 32 taps
// read from a table with 512 interpolated phases), so that the wave's
// harmonics above the audio band do not fold back into it: a 33 kHz tone
// stays inaudible. A sample is the wave's plain level plus the ripple of the
// steps around it, summed in the steps' order: the same samples however they
// are cut into blocks.
//
// Following the wave (its edges, the gate, the plain level) is sequential
// and cheap, and can jump whole periods at once; writing the samples is the
// costly part. An offline renderer can therefore follow the wave alone,
// take its state at the start of each block, and let other instances write
// the blocks from those states: the same samples as one instance writing
// them all.
//
// Times are units of a ToneTimeScale and never go back. A step's ripple
// reaches kHalfWidth samples before its time, so the samples come out
// kHalfWidth samples late: sample k holds the sound of time k - kHalfWidth,
// and is final once every change before time k has been told.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/sound/tone_time.h"

namespace tarvol::platform {

class BandLimitedSquare {
 public:
  static constexpr int kHalfWidth = 16;           // samples each side of a step
  static constexpr std::size_t kMaxBlock = 4096;  // samples per Render call
  static constexpr float kLevel = 0.5f;           // the players' amplitude; full scale is 1
  // The steps overshoot by about 1.18 times the amplitude: at kLevel the
  // samples stay well inside -1..1.
  static constexpr float kOvershoot = 1.18f;

  // `level`: the wave's amplitude, above 0 and at most 1 / kOvershoot.
  explicit BandLimitedSquare(ToneTimeScale scale, float level = kLevel);

  // The speaker channel and gate, at time `time`.
  void SetMode(std::uint64_t time);  // the wave stops, its output high
  void SetDivisor(std::uint64_t time, std::uint16_t divisor);
  void SetGate(std::uint64_t time, bool open);

  // Writes the next n samples (n <= kMaxBlock). Precondition: every change
  // before the time of sample Emitted() + n has been told, and none after it.
  void Render(float* out, std::size_t n);

  // Samples written so far.
  std::uint64_t Emitted() const { return emitted_; }
  float Amplitude() const { return amplitude_; }

  // The wave's state at some time: all a later instance needs to go on.
  struct WaveState;
  // From now on only the wave is followed: no samples, steps not kept.
  void FollowOnly() { following_ = true; }
  // While following: the state at `time` (not before any change told).
  WaveState StateAt(std::uint64_t time);
  // Starts this instance at sample `first` from `state`, taken at that
  // sample's time: samples from first + 2 * kHalfWidth on are exactly those
  // of an instance that had run from the beginning (earlier steps no longer
  // reach them); the ones before are to be dropped.
  void StartAt(const WaveState& state, std::uint64_t first);

  // One change of the unfiltered level: what the band-limited step is made of.
  struct Step {
    std::uint64_t time;  // units
    float level;         // -Amplitude(), 0 or Amplitude()
  };
  // Every later step is also appended to `log` (for tests; null: none).
  void LogSteps(std::vector<Step>* log) { step_log_ = log; }

  struct StepTable;  // the steps' shape, built once

 private:
  // A time and the sample it falls in, counted along without dividing.
  struct Position {
    std::uint64_t time = 0;    // units
    std::uint64_t sample = 0;  // time / units per sample
    std::uint64_t within = 0;  // time % units per sample
  };
  struct Stride {
    std::uint64_t units = 0, samples = 0, within = 0;
  };

 public:
  struct WaveState {
    bool gate_open = false;
    bool running = false;
    bool high = true;
    std::uint16_t divisor = 0;
    Stride strides[2];
    Position next_edge;
    float level = 0;
  };

 private:
  // Render's builds (chosen by the processor; the same samples from each)
  // and the one body they are built from (band_limited_square_render.h).
  void RenderPortable(float* out, std::size_t n);
  void RenderAvx2(float* out, std::size_t n);  // x86-64 alone
  void RenderBlock(float* out, std::size_t n);
  void GenerateEdges(std::uint64_t until);
  Position PositionOf(std::uint64_t time) const;
  Stride StrideOf(std::uint32_t cycles) const;
  void Advance(Position& position, const Stride& stride) const;
  void AddStep(const Position& at, float level);
  float Level() const;

  ToneTimeScale scale_;
  float amplitude_;
  double phases_per_unit_;
  const StepTable* table_;
  // The steps' ripple on samples Emitted() onwards; [0, extent_) in use.
  std::vector<float> ripple_;
  std::size_t extent_ = 0;
  std::uint64_t emitted_ = 0;
  // The plain level: from which sample on each new one holds, in order.
  struct LevelChange {
    std::uint64_t sample;
    float level;
  };
  std::vector<LevelChange> changes_;  // [0, change_count_) in use; never grows
  std::size_t change_count_ = 0;
  float output_level_ = 0;  // at sample Emitted()
  float level_ = 0;         // after the last step
  bool following_ = false;

  // The speaker channel: mode 3, output high for the first half-cycle.
  bool gate_open_ = false;
  bool running_ = false;  // counting: edges come
  bool high_ = true;
  std::uint16_t divisor_ = 0;
  Stride strides_[2];  // of the low and the high half-cycle
  Position next_edge_;
  std::vector<Step>* step_log_ = nullptr;
};

}  // namespace tarvol::platform
