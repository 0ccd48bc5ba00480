#pragma once
// What a song does within its first tones, found by the players' own engine
// (the walk of `tones`, with nothing recorded but the summary), and the same
// for a range of songs spread over the machine's cores.

#include <cstdint>
#include <functional>

#include "engine/single.h"
#include "engine/song_course.h"

namespace tarvol {

// A row of the scan: the song's course, as the engine's walks give it.
using SongSummary = SongCourse;

// The row by the players' own services (the tone output's rules), one tone
// at a time: the reference the batch walk is held to.
SongSummary ScanSong(Whole song, std::uint64_t tones);

// Scans songs `from` to `to` (inclusive) on `jobs` threads. `row` gets each
// summary in song order, on the calling thread; `progress` the share done,
// on the calling thread too, now and then.
void ScanSongs(Whole from, Whole to, std::uint64_t tones, unsigned jobs,
               const std::function<void(const SongSummary&)>& row, const std::function<void(double)>& progress = {});

}  // namespace tarvol
