#pragma once
// What a song does within its first tones, found by the players' own engine
// (the walk of `tones`, with nothing recorded but the summary), and the same
// for a range of songs spread over the machine's cores.

#include <cstdint>
#include <functional>
#include <optional>

#include "engine/single.h"

namespace tarvol {

struct SongSummary {
  Whole song = 0;
  std::uint64_t tones = 0;        // tones played, at most the number asked for
  int error = 0;                  // 0: none within them; else the run-time error that ends the song
  std::uint64_t error_tone = 0;   // with an error: the tone at which it is raised
  // The lowest and highest frequency requested, the refused request of an
  // error 5 included; none when nothing was requested.
  std::optional<Whole> lowest, highest;
};

SongSummary ScanSong(Whole song, std::uint64_t tones);

// Scans songs `from` to `to` (inclusive) on `jobs` threads. `row` gets each
// summary in song order, on the calling thread; `progress` the share done,
// on the calling thread too, now and then.
void ScanSongs(Whole from, Whole to, std::uint64_t tones, unsigned jobs,
               const std::function<void(const SongSummary&)>& row,
               const std::function<void(double)>& progress = {});

}  // namespace tarvol
