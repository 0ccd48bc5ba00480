#pragma once
// The batch walk's inner part: kGroups vectors of kLanes songs each, walked
// one 64-tone cycle at a time, every lane at the same step, in the compiler's
// portable vector form (one source for AVX-512, AVX2, SSE2, NEON, and plain
// scalar code where a machine has no vectors). Built once per lane width,
// each width in the file compiled with its instructions: 1 and 4 lanes in
// song_course.cpp with the build's own, 8 lanes in song_course_lanes_avx2.cpp
// (AVX2), 16 lanes in song_course_lanes_avx512.cpp (AVX-512). A width's
// instructions are its whole file's, not one function's, so that the vector
// type and everything built into the entry follow them.
//
// Why the lanes give the readable walk's Singles: each lane does the same
// binary32 multiplies and divides on the same operands, in the same order, as
// the readable walk (the build allows no fused multiply-add and no
// fast-math), and a lane's choices (fold or not, octave or fifth) are made by
// masks instead of branches. The folds are taken together: an upper fold
// leaves the pitch above 1760 / 2, so the lower test on the folded value
// fails exactly when the upper test passed, and testing the lower bound on
// the unfolded value gives the same answer. A step that folds draws once, so
// the random state of a lane steps only where its fold mask is set.
//
// What a lane leaves to the readable walk: a cycle in which a tone would
// raise a run-time error. Rounding to a whole number keeps order, so the
// lowest and highest frequency of a cycle are those of its lowest and
// highest Pitch; a cycle is in error exactly when its lowest Pitch rounds
// below the refused frequency or its highest rounds to 32768 or more. Such
// a cycle is walked again, tone by tone, from the state saved at its start.

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

#include "engine/random.h"
#include "engine/single.h"

namespace tarvol::song_course_detail {

// A walk at a cycle's start: what the readable walk needs to go on from there.
struct CycleStart {
  std::uint64_t tones_before = 0;  // whole cycles walked, times 64
  Single pitch = 0;
  std::uint32_t random_state = 0;
  std::array<Single, 8> motif{};  // slots 1..8 in 0..7
};

// A song ready for the lanes: its motif built, at least one whole cycle to walk.
struct LaneSong {
  Whole song = 0;
  std::uint64_t cycles = 0;  // whole cycles to walk in the lanes
  CycleStart start;
};

// The intervals the walk reads, slots 1..5 in 0..4.
struct LaneTables {
  std::array<Single, 5> interval{};
};

// What the lanes hand out and take back, outside their vectors.
class LaneFeed {
 public:
  virtual ~LaneFeed() = default;
  // The next song for a lane, or none when no more are left.
  virtual std::optional<LaneSong> NextSong() = 0;
  // The lanes are done with `song` at `start`: the readable walk goes on from
  // there to the song's end. `lowest` and `highest` are the lowest and highest
  // Pitch of the cycles before (lowest > highest: none).
  virtual void Finish(Whole song, const CycleStart& start, Single lowest, Single highest) = 0;
};

// 1.5 * 2^23: adding and subtracting it rounds a Single 0 <= x < 2^22 to a
// whole number, nearest, ties to even (the default rounding of binary32).
inline constexpr Single kRoundingShift = 12582912.0f;
inline constexpr Single kOverflowingPitch = 32767.5f;  // rounds to 32768

// One lane of a vector (a vector of one lane is the compiler's plain
// scalar), through its bytes: template deduction does not keep a vector
// typedef's size.
template <typename Element>
[[gnu::always_inline]] inline Element LaneOf(const void* vector, int lane) {
  Element element;
  std::memcpy(&element, static_cast<const char*>(vector) + lane * sizeof(Element), sizeof(Element));
  return element;
}
template <typename Element>
[[gnu::always_inline]] inline void SetLane(void* vector, int lane, Element element) {
  std::memcpy(static_cast<char*>(vector) + lane * sizeof(Element), &element, sizeof(Element));
}

// Four vectors at a time: enough independent chains to keep the divider busy
// while each one waits for its last multiply.
inline constexpr int kGroups = 4;

// The builds, one per lane width: WalkLanes<kLanes, kGroups>. The 8- and
// 16-lane ones exist on x86-64 alone.
void WalkLanesOf1(const LaneTables& tables, Single refused_below, LaneFeed& feed);
void WalkLanesOf4(const LaneTables& tables, Single refused_below, LaneFeed& feed);
void WalkLanesOf8(const LaneTables& tables, Single refused_below, LaneFeed& feed);
void WalkLanesOf16(const LaneTables& tables, Single refused_below, LaneFeed& feed);

template <int kLanes, int kGroups>
[[gnu::always_inline]] inline void WalkLanes(const LaneTables& tables, Single refused_below, LaneFeed& feed) {
  typedef Single Vector __attribute__((vector_size(sizeof(Single) * kLanes)));
  typedef std::uint32_t Bits __attribute__((vector_size(sizeof(Single) * kLanes)));
  typedef std::int32_t Mask __attribute__((vector_size(sizeof(Single) * kLanes)));
  constexpr Single kNone = std::numeric_limits<Single>::infinity();

  const Vector ceiling = Vector{} + 1760.0f, floor = Vector{} + 110.0f;
  const Vector octave = Vector{} + tables.interval[0], fifth = Vector{} + tables.interval[1];

  // Each lane's vectors: the walk now, the walk at the cycle's start, the
  // lowest and highest Pitch requested in the cycles before.
  Vector pitch[kGroups], motif[kGroups][8];
  Bits state[kGroups];
  Vector start_pitch[kGroups], start_motif[kGroups][8];
  Bits start_state[kGroups];
  Vector song_low[kGroups], song_high[kGroups];
  // And its song, outside the vectors.
  Whole song[kGroups][kLanes] = {};
  std::uint64_t cycles_done[kGroups][kLanes] = {}, cycles[kGroups][kLanes] = {};
  bool live[kGroups][kLanes] = {};
  int live_lanes = 0;

  // A lane takes the next song, or stands idle: 440 Hz times unison, which
  // never folds and never fails.
  auto take_song = [&](int g, int l) __attribute__((always_inline)) {
    const std::optional<LaneSong> next = feed.NextSong();
    live[g][l] = next.has_value();
    if (next) {
      ++live_lanes;
      song[g][l] = next->song;
      cycles[g][l] = next->cycles;
      cycles_done[g][l] = 0;
    }
    SetLane<Single>(&pitch[g], l, next ? next->start.pitch : 440.0f);
    SetLane<std::uint32_t>(&state[g], l, next ? next->start.random_state : 0u);
    for (int slot = 0; slot < 8; ++slot) SetLane<Single>(&motif[g][slot], l, next ? next->start.motif[slot] : 1.0f);
    SetLane<Single>(&song_low[g], l, kNone);
    SetLane<Single>(&song_high[g], l, -kNone);
  };
  for (int g = 0; g < kGroups; ++g) {
    for (int l = 0; l < kLanes; ++l) take_song(g, l);
  }

  while (live_lanes > 0) {
    // The cycle with every group's pitch, state and lowest and highest Pitch
    // in registers, each pass's steps and groups unrolled, so that the
    // groups' chains overlap.
    Vector p[kGroups], lowest[kGroups], highest[kGroups];
    Bits s[kGroups];
    for (int g = 0; g < kGroups; ++g) {
      start_pitch[g] = p[g] = pitch[g];
      start_state[g] = s[g] = state[g];
      for (int slot = 0; slot < 8; ++slot) start_motif[g][slot] = motif[g][slot];
      lowest[g] = Vector{} + kNone;
      highest[g] = Vector{} - kNone;
    }
    for (int pass = 0; pass < 8; ++pass) {
#pragma GCC unroll 8
      for (int step = 0; step < 8; ++step) {
#pragma GCC unroll 8
        for (int g = 0; g < kGroups; ++g) {
          // The tone requested is the Pitch as it stands.
          lowest[g] = p[g] < lowest[g] ? p[g] : lowest[g];
          highest[g] = p[g] > highest[g] ? p[g] : highest[g];
          const Vector moved = motif[g][step] * p[g];
          const Mask up = moved > ceiling, down = moved < floor;
          // The state steps where the lane folds. Its bits above 23 are left
          // to wrap: the low 24 bits of a product or sum depend only on the
          // operands' low 24 bits.
          const Bits stepped = s[g] * kRandomMultiplier + kRandomIncrement;
          s[g] = (up | down) ? stepped : s[g];
          // DrawIndex(2) is 1, the octave, while bit 23 of the new state is 0.
          // Taken from the stepped state whether the lane folds or not (where
          // it does not, the interval goes unused), which keeps the state's
          // blend off the pitch's chain.
          // (Bit 23 moved to the sign: a sign test is one blend.)
          const Vector by = (Mask)(stepped << 8) < 0 ? fifth : octave;
          const Vector divided = moved / by, multiplied = by * moved;
          p[g] = up ? divided : (down ? multiplied : moved);
        }
      }
      for (int g = 0; g < kGroups; ++g) motif[g][pass] = 1.0f / motif[g][pass];
    }
    for (int g = 0; g < kGroups; ++g) {
      pitch[g] = p[g];
      // Mutation: DrawIndex(8) is the new state's top three bits plus 1,
      // DrawIndex(5) is (state * 5) >> 24, plus 1.
      const Bits first = (s[g] * kRandomMultiplier + kRandomIncrement) & kRandomStateMask;
      const Bits second = (first * kRandomMultiplier + kRandomIncrement) & kRandomStateMask;
      state[g] = second;
      const Bits slot_drawn = first >> 21, interval_drawn = (second * 5) >> 24;
      Vector interval = Vector{} + tables.interval[4];
      for (std::uint32_t i = 0; i < 4; ++i) interval = interval_drawn == i ? Vector{} + tables.interval[i] : interval;
      for (std::uint32_t slot = 0; slot < 8; ++slot) {
        motif[g][slot] = slot_drawn == slot ? interval : motif[g][slot];
      }
      // A cycle in error, and the lanes whose whole cycles are walked.
      const Vector lowest_whole = (lowest[g] + kRoundingShift) - kRoundingShift;
      const Mask failed = (lowest_whole < refused_below) | (highest[g] >= kOverflowingPitch);
      song_low[g] = failed ? song_low[g] : (lowest[g] < song_low[g] ? lowest[g] : song_low[g]);
      song_high[g] = failed ? song_high[g] : (highest[g] > song_high[g] ? highest[g] : song_high[g]);
      for (int l = 0; l < kLanes; ++l) {
        if (!live[g][l]) continue;
        const bool in_error = LaneOf<std::int32_t>(&failed, l) != 0;
        if (!in_error && ++cycles_done[g][l] < cycles[g][l]) continue;
        CycleStart from;
        if (in_error) {
          from.pitch = LaneOf<Single>(&start_pitch[g], l);
          from.random_state = LaneOf<std::uint32_t>(&start_state[g], l) & kRandomStateMask;
          for (int slot = 0; slot < 8; ++slot) from.motif[slot] = LaneOf<Single>(&start_motif[g][slot], l);
        } else {
          from.pitch = LaneOf<Single>(&pitch[g], l);
          from.random_state = LaneOf<std::uint32_t>(&state[g], l) & kRandomStateMask;
          for (int slot = 0; slot < 8; ++slot) from.motif[slot] = LaneOf<Single>(&motif[g][slot], l);
        }
        from.tones_before = cycles_done[g][l] * 64;
        feed.Finish(song[g][l], from, LaneOf<Single>(&song_low[g], l), LaneOf<Single>(&song_high[g], l));
        --live_lanes;
        take_song(g, l);
      }
    }
  }
}

}  // namespace tarvol::song_course_detail
