#pragma once
// The melody: the note and interval tables, the eight-step motif and the
// endless walk of the pitch through it. Every random choice is one DrawIndex
// call, and their order is part of the melody; everything besides arithmetic
// goes through the service operations.

#include <array>
#include <string_view>

#include "engine/single.h"

namespace tarvol {

// The major scale from middle C to the C above; the ninth item is never read.
inline constexpr std::string_view kNoteText = " 261.630,293.660,329.630,349.230,392,440,493.880,523.250,32767";

inline constexpr Single kToneTicks = 5;  // clock ticks per tone
inline constexpr Single kStartPitch = 440;
inline constexpr Single kPitchCeiling = 1760;
inline constexpr Single kPitchFloor = 110;

// The engine's tables and running pitch; slot 0 of each table is never used.
struct Melody {
  std::array<Single, 9> NoteTable{};
  Single IntervalCount = 0;
  std::array<Single, 6> IntervalTable{};  // octave, fifth, third, whole tone, unison
  std::array<Single, 9> Motif{};
  Single Pitch = 0;
  Single PitchCeiling = 0;
  Single PitchFloor = 0;
};

// Fills NoteTable from the note text and IntervalTable from NoteTable.
// Reads the note text with the engine's number reader; a failure there is
// raised through `ops`.
template <typename Ops>
void BuildTables(Melody& melody, Ops& ops);

// Fills Motif[1..8]: for each slot an interval draw, then a direction draw.
template <typename Ops>
void BuildMotif(Melody& melody, Ops& ops);

// Plays forever, one tone per step; returns when PollKey reports a key.
template <typename Ops>
void Walk(Melody& melody, Ops& ops);

// Walk's cycles alone: plays on from the Pitch, Motif, ceiling and floor the
// melody holds, each cycle from its first pass (a walk resumed at a cycle's
// start).
template <typename Ops>
void WalkCycles(Melody& melody, Ops& ops);

// The note text's eight values, or the run-time error its reading raises.
struct NoteReading {
  int error = 0;
  std::array<Single, 9> notes{};
};
NoteReading ReadNoteText(std::string_view text);

template <typename Ops>
void BuildTables(Melody& melody, Ops& ops) {
  const NoteReading reading = ReadNoteText(kNoteText);
  if (reading.error != 0) ops.RaiseError(reading.error);
  melody.NoteTable = reading.notes;
  melody.IntervalCount = 5;
  melody.IntervalTable = {};
  const auto& note = melody.NoteTable;
  melody.IntervalTable[1] = note[8] / note[1];
  melody.IntervalTable[2] = note[5] / note[1];
  melody.IntervalTable[3] = note[3] / note[1];
  melody.IntervalTable[4] = note[2] / note[1];
  melody.IntervalTable[5] = note[1] / note[1];
}

template <typename Ops>
void BuildMotif(Melody& melody, Ops& ops) {
  for (int i = 1; i <= 8; ++i) {
    const Single x = ops.DrawIndex(melody.IntervalCount);
    melody.Motif[i] = melody.IntervalTable[static_cast<int>(x)];
    const Single y = ops.DrawIndex(2);
    if (y == 1) melody.Motif[i] = 1 / melody.Motif[i];  // the step goes down
  }
}

template <typename Ops>
void Walk(Melody& melody, Ops& ops) {
  melody.Pitch = kStartPitch;
  melody.PitchCeiling = kPitchCeiling;
  melody.PitchFloor = kPitchFloor;
  WalkCycles(melody, ops);
}

template <typename Ops>
void WalkCycles(Melody& melody, Ops& ops) {
  auto& motif = melody.Motif;
  const auto& interval = melody.IntervalTable;
  // The Pitch lives in a register while the walk runs (the tables stay in
  // memory) and is back in the melody when the walk returns.
  Single Pitch = melody.Pitch;
  const Single PitchCeiling = melody.PitchCeiling, PitchFloor = melody.PitchFloor;
  for (;;) {
    for (int pass = 1; pass <= 8; ++pass) {
      for (int step = 1; step <= 8; ++step) {
        ops.PlayTone(ops.RoundToWhole(Pitch), kToneTicks);
        if (!ops.PollKey().empty()) {
          melody.Pitch = Pitch;
          return;
        }
        Pitch = motif[step] * Pitch;
        // Folds: at most one, since an upper fold leaves at least 1760 / 2.
        if (Pitch > PitchCeiling) {
          const Single z = ops.DrawIndex(2);  // 1: down an octave, 2: a fifth
          Pitch = Pitch / interval[static_cast<int>(z)];
        }
        if (Pitch < PitchFloor) {
          const Single z = ops.DrawIndex(2);
          Pitch = interval[static_cast<int>(z)] * Pitch;
        }
        ops.PrintText(".");
      }
      motif[pass] = 1 / motif[pass];  // the pass inverts its own slot
    }
    // Mutation: the slot first, then the interval; the new step goes up.
    const Single k = ops.DrawIndex(8);
    const Single m = ops.DrawIndex(melody.IntervalCount);
    motif[static_cast<int>(k)] = interval[static_cast<int>(m)];
  }
}

}  // namespace tarvol
