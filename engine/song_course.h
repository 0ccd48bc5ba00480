#pragma once
// What a song does within its first tones, the whole atlas of songs at the
// machine's speed. Two walks give it: the readable walk of the players
// (WalkCourse), and a batch walk (WalkCoursesInLanes) that runs many songs side
// by side in vector lanes, every lane at the same step of the 64-tone cycle,
// with plain binary32 multiplies and divides, and hands every cycle that meets
// a run-time error, and the last partial cycle, back to the readable walk. The
// two give the same course for every song.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "engine/single.h"

namespace tarvol {

struct SongCourse {
  Whole song = 0;
  std::uint64_t tones = 0;       // tones played, at most the number asked for
  int error = 0;                 // 0: none within them; else the run-time error that ends the song
  std::uint64_t error_tone = 0;  // with an error: the tone at which it is raised
  // The lowest and highest frequency requested, the refused request
  // included; none when nothing was requested.
  std::optional<Whole> lowest, highest;
};

// The player's refusal: a tone whose frequency is below `below` hertz raises
// run-time error `error` when it is requested (the tone output's rule; the
// engine does not know it otherwise).
struct ToneRefusal {
  Whole below = 0;
  int error = 0;
};

// The course of `song` within its first `tones`, by the readable walk.
SongCourse WalkCourse(Whole song, std::uint64_t tones, ToneRefusal refusal);

// Songs walked side by side: `next` gives the next song to walk, or nothing
// when there are no more; `done` gets each song's course as soon as it is
// known, in any order. Both are called on the calling thread. `lanes` is one
// of LaneWidths(), for tests and benchmarks; 0, or a width this machine does
// not run, takes the widest it runs. The courses are WalkCourse's.
void WalkCoursesInLanes(const std::function<std::optional<Whole>()>& next, std::uint64_t tones, ToneRefusal refusal,
                        const std::function<void(const SongCourse&)>& done, int lanes = 0);

// The lane widths (songs per vector) this machine runs, narrowest first:
// 1 (plain scalar), 4 (a 16-byte vector: SSE2, NEON, or whatever the compiler
// makes of it), 8 where the processor has AVX2, 16 where it has AVX-512;
// none wider than cpu::LimitKernels allows.
std::vector<int> LaneWidths();

}  // namespace tarvol
