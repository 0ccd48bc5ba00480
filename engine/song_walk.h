#pragma once
// A song from its start, the one way every caller runs it (RunSong), and a
// song's tones computed by the melody engine alone (WalkSong): the walk run
// against operations that hand each tone to a callback instead of playing
// it. No sound, no screen, no keyboard, nothing but the engine, so that the
// same walk runs here, in the companion command and on any other machine.

#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

#include "engine/melody.h"
#include "engine/numeric.h"
#include "engine/random.h"

namespace tarvol {

// A song from its start against `ops`: the tables, then `seed()`, which
// seeds the generator (asks for the song number, or sets it) or leaves it in
// its default state, then the motif and, if `walk`, the walk until its key
// poll reports a key. The tables come before anything the seed shows and the
// motif after the seed, so that the song number alone decides the melody.
// Whatever `ops` raises ends it, as an exception of theirs.
template <typename Ops, typename Seed>
void RunSong(Ops& ops, Seed&& seed, bool walk = true) {
  Melody melody;
  BuildTables(melody, ops);
  seed();
  BuildMotif(melody, ops);
  if (walk) Walk(melody, ops);
}

// A seed for RunSong: `song` set in `generator`, or (empty) the default
// state, the melody of song number 1280.
inline auto SeedWith(RandomGenerator& generator, std::optional<Whole> song) {
  return [&generator, song] {
    if (song) generator.SeedGenerator(*song);
  };
}

struct WalkedTone {
  std::uint64_t index = 0;  // from 1
  Whole frequency = 0;      // hertz: the Pitch rounded
  Single duration = 0;      // clock ticks
  Single pitch = 0;         // the Pitch that rounded to `frequency`
};

struct WalkEnd {
  int error = 0;                 // 0: every wanted tone walked; else the run-time error
  std::uint64_t tone_index = 0;  // with an error: the tone at which it is raised
};

// Walks the first `count` tones of `song` (empty: the first edition's
// default generator state, the melody of song number 1280). `on_tone` gets
// each tone and returns 0 to take it, or the run-time error that playing it
// raises, which ends the walk there. A Pitch that rounds outside the whole
// numbers ends it with Overflow.
template <typename OnTone>
WalkEnd WalkSong(std::optional<Whole> song, std::uint64_t count, OnTone&& on_tone);

// How a walk of WalkOperations ends early: the run-time error raised.
struct WalkStop {
  int error;
};

namespace song_walk_detail {

// What PollKey gives the walk: a key once the wanted tones are walked.
struct Poll {
  bool key = false;
  bool empty() const { return !key; }
};

}  // namespace song_walk_detail

// The operations of a song walked by the engine alone: draws from
// `generator`, each tone handed to `on_tone` (as for WalkSong), a key
// reported once the `count`th tone is walked, any run-time error thrown as a
// WalkStop. Tones are counted from `tones_before`, for a walk resumed part
// way through a song (WalkCycles from a cycle's start).
template <typename OnTone>
class WalkOperations {
 public:
  WalkOperations(RandomGenerator& generator, std::uint64_t count, OnTone& on_tone, std::uint64_t tones_before = 0)
      : generator_(generator), count_(count), on_tone_(on_tone), tones_(tones_before) {}

  Single DrawIndex(Single n) { return generator_.DrawIndex(n); }
  Whole RoundToWhole(Single x) {
    last_pitch_ = x;
    return RoundToWholeOrRaise(x, [this](int error) { RaiseError(error); });
  }
  void PlayTone(Whole frequency, Single duration) {
    const int error = on_tone_(WalkedTone{tones_ + 1, frequency, duration, last_pitch_});
    if (error != 0) RaiseError(error);
    ++tones_;
  }
  song_walk_detail::Poll PollKey() const { return {tones_ >= count_}; }
  void PrintText(std::string_view) {}
  [[noreturn]] void RaiseError(int number) { throw WalkStop{number}; }

  // The tones taken so far, those before the walk's start included.
  std::uint64_t tones() const { return tones_; }

 private:
  RandomGenerator& generator_;
  std::uint64_t count_;
  OnTone& on_tone_;
  std::uint64_t tones_;
  Single last_pitch_ = 0;
};

template <typename OnTone>
WalkEnd WalkSong(std::optional<Whole> song, std::uint64_t count, OnTone&& on_tone) {
  RandomGenerator generator;
  WalkOperations<std::remove_reference_t<OnTone>> operations(generator, count, on_tone);
  try {
    RunSong(operations, SeedWith(generator, song), count > 0);
  } catch (const WalkStop& stop) {
    return {stop.error, operations.tones() + 1};
  }
  return {};
}

}  // namespace tarvol
