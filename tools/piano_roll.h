#pragma once
// A piano roll of a song's tones, drawn with cairo: time across, pitch up on
// a logarithmic axis with a row per semitone and the note names of every C
// and A, each tone a bar, the players' fold range (110 to 1760 Hz) marked,
// and the tone at which a run-time error ends the song in red.

#include <cairo.h>

#include <optional>
#include <string>
#include <vector>

#include "services/song_tones.h"

namespace tarvol::tools {

struct PianoRoll {
  std::optional<Whole> song;  // none: the first edition's melody
  std::vector<RequestedTone> tones;
  SongListingEnd end;
};

// The picture's size in points (pixels of a PNG), for that many tones.
int PianoRollWidth(std::size_t tones);
inline constexpr int kPianoRollHeight = 640;

// Draws the roll onto `cairo`, whose surface is PianoRollWidth × kPianoRollHeight.
void DrawPianoRoll(cairo_t* cairo, const PianoRoll& roll);

// "C4", "A#5", ...: the equal-tempered note nearest to `hertz` (A4 = 440).
std::string NoteName(double hertz);

}  // namespace tarvol::tools
