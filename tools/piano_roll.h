#pragma once
// A piano roll of a song's tones, drawn with cairo: time across, pitch up on
// a logarithmic axis with a row per semitone and the note names of every C
// and A, each tone a bar, the players' fold range (110 to 1760 Hz) marked,
// and the run-time error that ends the song in red where the sound ends: a
// line at the moment and a crossed ring at the refused pitch; the tones
// asked for but cut off by the error before they began in outline.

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
  // With an error: when the sound ends, in seconds (as a render ends it).
  double error_seconds = 0;
};

// A piece of text of the picture, for a drawing that keeps its text as text
// (an SVG file) rather than as the glyphs' outlines.
struct PianoRollText {
  double x, y;  // the baseline's anchor, in pixels
  std::string text;
  double size;     // pixels
  double r, g, b;  // 0 to 1
  double anchor;   // 0: starts at x, 0.5: centred, 1: ends there
  bool bold;
  bool upright;  // turned a quarter left, reading upwards
};

// The picture's size in pixels, for that many tones.
int PianoRollWidth(std::size_t tones);
inline constexpr int kPianoRollHeight = 640;

// Draws the roll onto `cairo`, whose surface is PianoRollWidth × kPianoRollHeight.
// With `texts`, the text goes there instead of onto the surface.
void DrawPianoRoll(cairo_t* cairo, const PianoRoll& roll, std::vector<PianoRollText>* texts = nullptr);

// The texts as SVG elements, one a line.
std::string SvgTextElements(const std::vector<PianoRollText>& texts);

// "C4", "A#5", ...: the equal-tempered note nearest to `hertz` (A4 = 440).
std::string NoteName(double hertz);

}  // namespace tarvol::tools
