#pragma once
// The tones a song requests, computed by the real melody engine, each checked
// and converted as PlayTone would: no sound, no screen, no keyboard. The walk
// ends after the wanted number of tones, or where the song itself would end
// with a run-time error.

#include <cstdint>
#include <optional>

#include "engine/single.h"
#include "engine/song_walk.h"
#include "services/tone_request.h"

namespace tarvol {

struct RequestedTone {
  std::uint64_t index = 0;       // from 1
  Whole frequency = 0;           // hertz, as requested
  Single duration = 0;           // clock ticks
  std::uint32_t pitch_bits = 0;  // the Pitch that rounded to `frequency`
  std::uint16_t divisor = 0;     // what the speaker plays
};

// WalkSong's end, and with an error raised by the tone request itself
// (error 5) the frequency it asked for. An overflow (error 6) comes before
// any request.
struct SongListingEnd : WalkEnd {
  std::optional<Whole> frequency;
};

// Lists the first `count` tones of `song` (empty: the first edition's
// default generator state, the melody of song number 1280); `on_tone` is
// called with each tone that PlayTone accepts.
template <typename OnTone>
SongListingEnd ListSongTones(std::optional<Whole> song, std::uint64_t count, OnTone&& on_tone) {
  std::optional<Whole> refused;
  const WalkEnd end = WalkSong(song, count, [&](const WalkedTone& tone) {
    const TonePlan plan = PlanTone(tone.frequency, tone.duration);
    if (plan.error != 0) {
      refused = tone.frequency;
      return plan.error;
    }
    on_tone(RequestedTone{tone.index, tone.frequency, tone.duration, BitsOf(tone.pitch), plan.divisor});
    return 0;
  });
  return {end, end.error != 0 ? refused : std::nullopt};
}

}  // namespace tarvol
