/*
 * Lays a song's tones end to end in seconds, fits a time axis and a pitch axis to them, and paints
 * from back to front: ground, rows, fold lines, bars, outlines, labels, error mark, frame,
 * captions. Two lambdas turn seconds and semitones into pixels, so whatever stands on the roll
 * shares one scale. Lettering passes through one function that reads a file-wide pointer, set when
 * a drawing begins and cleared when it ends; two drawings must therefore not run at once. Texts
 * gathered that way can afterwards be turned into SVG elements with the same anchor, turn and
 * colour.
 */
#include "tools/piano_roll.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "platform/tone_device.h"
#include "services/error_messages.h"
#include "services/tone_request.h"

namespace tarvol::tools {

namespace {

// The margins around the plot, in pixels. They hold the lettering: note names and the upright
// caption on the left, two title lines above, the tick labels and the time caption below.
constexpr double kLeft = 64, kRight = 28, kTop = 64, kBottom = 52;
constexpr double kFoldLow = 110, kFoldHigh = 1760;
// PlanTone gives a tone's length in periods; this factor makes seconds of it.
constexpr double kSecondsPerPeriod = double{platform::kTonePeriodCycles} / platform::kSpeakerClockHz;

struct Colour {
  double r, g, b;
};
constexpr Colour kBackground{0.985, 0.985, 0.99};
constexpr Colour kBlackKeyRow{0.935, 0.94, 0.955};
constexpr Colour kOctaveLine{0.72, 0.74, 0.80};
constexpr Colour kText{0.18, 0.2, 0.25};
constexpr Colour kQuietText{0.45, 0.47, 0.53};
constexpr Colour kLow{0.16, 0.58, 0.56};   // the bars' colour at the bottom of the axis
constexpr Colour kHigh{0.42, 0.26, 0.62};  // and at the top
constexpr Colour kError{0.85, 0.16, 0.16};

void Use(cairo_t* cairo, Colour colour, double alpha = 1) {
  cairo_set_source_rgba(cairo, colour.r, colour.g, colour.b, alpha);
}

// Semitones above A4 (440 Hz): the axis' unit.
double Semitone(double hertz) { return 12 * std::log2(hertz / 440.0); }

// Where the text goes: onto the surface, or into a list of texts.
std::vector<PianoRollText>* text_list = nullptr;

// `align` is the share of the text's width that lies before x: 0 starts there, 0.5 centres, 1 ends
// there. Upright text shifts along its own direction, so 0.5 centres it vertically around y.
void Text(cairo_t* cairo, double x, double y, const std::string& text, double size, Colour colour, double align = 0,
          bool bold = false, bool upright = false) {
  if (text_list != nullptr) {
    text_list->push_back({x, y, text, size, colour.r, colour.g, colour.b, align, bold, upright});
    return;
  }
  // Save and restore keep the font, the colour and above all the moved and turned axes from
  // reaching whatever is drawn next.
  cairo_save(cairo);
  cairo_select_font_face(cairo, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cairo, size);
  cairo_text_extents_t extents;
  cairo_text_extents(cairo, text.c_str(), &extents);
  Use(cairo, colour);
  // The move comes before the turn, so that the text pivots on its own anchor and not on the
  // picture's corner.
  cairo_translate(cairo, x, y);
  if (upright) cairo_rotate(cairo, -std::numbers::pi / 2);
  cairo_move_to(cairo, -align * extents.x_advance, 0);
  cairo_show_text(cairo, text.c_str());
  cairo_restore(cairo);
}

// Measures on the surface even when the texts go to a list, because the legend's line sample has
// to end where its text begins. Regular weight only: bold text would come out wider.
double TextWidth(cairo_t* cairo, const std::string& text, double size) {
  cairo_save(cairo);
  cairo_select_font_face(cairo, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cairo, size);
  cairo_text_extents_t extents;
  cairo_text_extents(cairo, text.c_str(), &extents);
  cairo_restore(cairo);
  return extents.x_advance;
}

// m:ss, or h:mm:ss from an hour on.
std::string Clock(double seconds) {
  // Rounded before it is split, so that 59.6 seconds reads 1:00 and never 0:60.
  const auto whole = static_cast<long>(std::lround(seconds));
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
  }
  return text;
}

// Goes character by character over the input alone, so the ampersands it writes itself are not
// escaped a second time.
std::string Escaped(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

// A step for about `wanted` ticks over `span` seconds, from a list of round ones.
double TimeStep(double span, double wanted) {
  constexpr std::array steps = {1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0, 900.0, 1800.0, 3600.0};
  for (double step : steps) {
    // The first step that is coarse enough wins. For 100 seconds and 9.6 ticks wanted, a step of
    // 10 would give 10 ticks, so 15 is taken.
    if (span / step <= wanted) return step;
  }
  // Beyond the list, whole hours: 100,000 seconds at 9.6 ticks need 2.9 hours a tick, rounded up
  // to 3.
  return 3600.0 * std::ceil(span / wanted / 3600.0);
}

}  // namespace

// Counts in MIDI note numbers, where A4 is 69: 69 / 12 - 1 gives octave 4, and the remainder 9
// gives A. `hertz` must be above zero, as the logarithm has no value elsewhere.
std::string NoteName(double hertz) {
  constexpr std::array names = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  const long midi = std::lround(69 + Semitone(hertz));
  // Division rounds towards zero, so a negative number that is no multiple of 12 needs one octave
  // less: -1 is B-2, while -12 is C-2 without the correction.
  const long octave = midi / 12 - 1 - (midi < 0 && midi % 12 != 0 ? 1 : 0);
  const long within = ((midi % 12) + 12) % 12;
  return std::string(names[static_cast<std::size_t>(within)]) + std::to_string(octave);
}

std::string SvgTextElements(const std::vector<PianoRollText>& texts) {
  std::string elements;
  for (const PianoRollText& t : texts) {
    char head[320];
    // SVG knows three anchors only; a share in between goes to the nearest.
    const char* anchor = t.anchor >= 0.75 ? "end" : t.anchor >= 0.25 ? "middle" : "start";
    std::snprintf(head, sizeof head,
                  "<text x=\"%.2f\" y=\"%.2f\" font-family=\"DejaVu Sans\" font-size=\"%gpx\"%s "
                  "text-anchor=\"%s\" fill=\"rgb(%d,%d,%d)\"",
                  t.x, t.y, t.size, t.bold ? " font-weight=\"bold\"" : "", anchor,
                  static_cast<int>(std::lround(t.r * 255)), static_cast<int>(std::lround(t.g * 255)),
                  static_cast<int>(std::lround(t.b * 255)));
    elements += head;
    if (t.upright) {
      char turn[96];
      std::snprintf(turn, sizeof turn, " transform=\"rotate(-90 %.2f %.2f)\"", t.x, t.y);
      elements += turn;
    }
    // The text is appended here and not printed into `head`, so its length has no bound to keep
    // to.
    elements += ">" + Escaped(t.text) + "</text>\n";
  }
  return elements;
}

int PianoRollWidth(std::size_t tones) {
  // Five pixels a tone plus the margins, within limits: up to 173 tones get 960 pixels, and from
  // 462 tones on the width stays at 2400.
  return static_cast<int>(std::clamp<double>(kLeft + kRight + 5.0 * static_cast<double>(tones), 960, 2400));
}

void DrawPianoRoll(cairo_t* cairo, const PianoRoll& roll, std::vector<PianoRollText>* texts) {
  text_list = texts;
  // An error counts as one more tone. The surface must be made with the same count, or the picture
  // and its surface differ in width.
  const double width = PianoRollWidth(roll.tones.size() + (roll.end.error != 0 ? 1 : 0));
  const double height = kPianoRollHeight;
  const double plot_width = width - kLeft - kRight, plot_height = height - kTop - kBottom;

  // When each tone starts, in seconds.
  // With an error, only what sounds before the sound ends: a tone asked
  // for but not begun by then is never heard.
  std::vector<double> starts;
  double now = 0;
  for (const RequestedTone& tone : roll.tones) {
    if (roll.end.error != 0 && now >= roll.error_seconds) break;
    starts.push_back(now);
    now += PlanTone(tone.frequency, tone.duration).length * kSecondsPerPeriod;
  }
  // The last tone heard may run past the error and is cut there. With tones of one second and an
  // error at 2.5, three tones start, at 0, 1 and 2, and the sum of 3 becomes 2.5.
  if (roll.end.error != 0) now = std::min(now, roll.error_seconds);
  const std::size_t heard = starts.size();
  const double error_time = now;
  // The extra periods keep the error's line off the right edge. At least one second, so that a
  // roll without tones does not make x_of divide by zero.
  const double span = std::max(now + (roll.end.error != 0 ? 165 * kSecondsPerPeriod : 0), 1.0);

  // The pitch axis: the song's range and the fold range, a semitone spare.
  double low = Semitone(kFoldLow), high = Semitone(kFoldHigh);
  for (const RequestedTone& tone : roll.tones) {
    low = std::min(low, Semitone(tone.frequency));
    high = std::max(high, Semitone(tone.frequency));
  }
  // A refused pitch of zero or below has no logarithm and is left out of the axis.
  if (roll.end.frequency && *roll.end.frequency > 0) low = std::min(low, Semitone(*roll.end.frequency));
  // The half puts the axis' ends on the edges between rows, since a row reaches half a semitone to
  // each side of its pitch. The fold range alone gives -25.5 to 25.5: 51 whole rows.
  low = std::floor(low) - 1.5;
  high = std::ceil(high) + 1.5;
  const double row = plot_height / (high - low);
  auto y_of = [&](double semitone) { return kTop + (high - semitone) * row; };
  auto x_of = [&](double seconds) { return kLeft + seconds / span * plot_width; };

  Use(cairo, {1, 1, 1});
  cairo_paint(cairo);
  Use(cairo, kBackground);
  cairo_rectangle(cairo, kLeft, kTop, plot_width, plot_height);
  cairo_fill(cairo);

  // A row per semitone, the black keys' rows shaded, a line and a name at
  // every C; the A's named too while there is room.
  cairo_save(cairo);
  cairo_rectangle(cairo, kLeft, kTop, plot_width, plot_height);
  cairo_clip(cairo);
  for (long semitone = std::lround(std::ceil(low)); semitone <= std::lround(std::floor(high)); ++semitone) {
    // Semitone 0 is an A, nine above C, hence the 9. The second remainder brings negative values
    // into 0 to 11: -24 gives -3, then 9, an A again.
    const long within = ((semitone + 9) % 12 + 12) % 12;  // 0 = C
    const bool black = within == 1 || within == 3 || within == 6 || within == 8 || within == 10;
    if (black && row >= 2) {
      Use(cairo, kBlackKeyRow);
      cairo_rectangle(cairo, kLeft, y_of(static_cast<double>(semitone) + 0.5), plot_width, row);
      cairo_fill(cairo);
    }
  }
  // Ends the clip before the next loop, whose note names stand left of the plot and would be cut
  // away.
  cairo_restore(cairo);
  for (long semitone = std::lround(std::ceil(low)); semitone <= std::lround(std::floor(high)); ++semitone) {
    const long within = ((semitone + 9) % 12 + 12) % 12;
    const double y = y_of(static_cast<double>(semitone));
    const double hertz = 440.0 * std::exp2(static_cast<double>(semitone) / 12);
    if (within == 0) {
      Use(cairo, kOctaveLine);
      cairo_set_line_width(cairo, 1);
      // A whole number plus a half centres the line on one row of pixels; elsewhere it would blur
      // over two.
      cairo_move_to(cairo, kLeft, std::round(y - 0.5 * row) + 0.5);
      cairo_line_to(cairo, kLeft + plot_width, std::round(y - 0.5 * row) + 0.5);
      cairo_stroke(cairo);
      Text(cairo, kLeft - 8, y + 4, NoteName(hertz), 11, kText, 1, true);
    } else if (within == 9 && row * 12 >= 40) {
      // An A lies three rows below the next C. At 40 pixels an octave that leaves 10 between their
      // names, about the size of this text.
      Text(cairo, kLeft - 8, y + 4, NoteName(hertz), 10, kQuietText, 1);
    }
  }

  // The fold range: where the walk turns a pitch back.
  const std::array<double, 2> folds = {kFoldLow, kFoldHigh};
  for (double hertz : folds) {
    const double y = y_of(Semitone(hertz));
    cairo_set_dash(cairo, std::array{6.0, 4.0}.data(), 2, 0);
    Use(cairo, kQuietText, 0.8);
    cairo_move_to(cairo, kLeft, y);
    cairo_line_to(cairo, kLeft + plot_width, y);
    cairo_stroke(cairo);
    // A dash pattern stays set until it is changed, so each dashed line puts the solid one back
    // for the strokes that follow.
    cairo_set_dash(cairo, nullptr, 0, 0);
  }

  // The tones.
  const double bar_height = std::max(row, 3.0);
  for (std::size_t i = 0; i < heard; ++i) {
    const RequestedTone& tone = roll.tones[i];
    const double semitone = Semitone(tone.frequency);
    // 0 at the bottom of the axis and 1 at the top; it mixes the two end colours. On the fold
    // range's own axis, A4 gets 0.5, halfway between them.
    const double share = (semitone - low) / (high - low);
    const Colour colour{kLow.r + share * (kHigh.r - kLow.r), kLow.g + share * (kHigh.g - kLow.g),
                        kLow.b + share * (kHigh.b - kLow.b)};
    const double x = x_of(starts[i]);
    // A bar ends where the next heard tone starts. The last one ends at `error_time`, which
    // without an error is simply the song's end.
    const double end = i + 1 < starts.size() ? starts[i + 1] : error_time;
    // A hair's gap between tones while there is room for one.
    const double gap = plot_width / static_cast<double>(heard) > 3 ? 1 : 0;
    // At least a pixel, so that short tones in a long song do not vanish.
    const double bar_width = std::max(x_of(end) - x - gap, 1.0);
    Use(cairo, colour, 0.9);
    cairo_rectangle(cairo, x, y_of(semitone) - bar_height / 2, bar_width, bar_height);
    cairo_fill(cairo);
  }

  // The tones asked for but cut off by the error before they began: an
  // outline where each would have sounded, a tone long.
  double would_start = error_time;
  // Without an error every tone was heard, and this loop does nothing.
  for (std::size_t i = heard; i < roll.tones.size(); ++i) {
    const RequestedTone& tone = roll.tones[i];
    const double length = PlanTone(tone.frequency, tone.duration).length * kSecondsPerPeriod;
    const double x = x_of(would_start);
    const double bar_width = std::max(x_of(would_start + length) - x - 1, 3.0);
    Use(cairo, kQuietText, 0.9);
    cairo_set_line_width(cairo, 1);
    cairo_set_dash(cairo, std::array{3.0, 2.0}.data(), 2, 0);
    // Moved in by half the line's width on each side, so that the outline's outer edge lies where
    // a filled bar's edge would.
    cairo_rectangle(cairo, x + 0.5, y_of(Semitone(tone.frequency)) - bar_height / 2 + 0.5, bar_width - 1,
                    bar_height - 1);
    cairo_stroke(cairo);
    cairo_set_dash(cairo, nullptr, 0, 0);
    would_start += length;
  }

  // The fold lines' labels over the bars, on a ground of their own, inside
  // the range and clear of the frame.
  for (double hertz : folds) {
    const double y = y_of(Semitone(hertz));
    // The upper label hangs below its line and the lower one stands above its own, which keeps
    // both between the two lines.
    const double baseline = hertz == kFoldHigh ? y + 13 : y - 5;
    const double label_width = 44;
    Use(cairo, {1, 1, 1}, 0.85);
    cairo_rectangle(cairo, kLeft + plot_width - 4 - label_width, baseline - 10, label_width + 2, 13);
    cairo_fill(cairo);
    Text(cairo, kLeft + plot_width - 4, baseline, std::to_string(static_cast<int>(hertz)) + " Hz", 10, kQuietText, 1);
  }

  // The end in a run-time error: the refused tone (error 5) or the moment.
  if (roll.end.error != 0) {
    const double x = x_of(error_time);
    Use(cairo, kError);
    // The moment, a line across the roll; the refused pitch, a ring with a
    // cross: a mark, not a bar that would read as a tone.
    cairo_set_line_width(cairo, 2);
    cairo_move_to(cairo, x, kTop);
    cairo_line_to(cairo, x, kTop + plot_height);
    cairo_stroke(cairo);
    if (roll.end.frequency && *roll.end.frequency > 0) {
      const double y = y_of(Semitone(*roll.end.frequency));
      const double radius = std::max(bar_height, 6.0);
      // The stroke before has emptied the path; otherwise cairo would join the ring to the end of
      // the vertical line.
      cairo_arc(cairo, x, y, radius, 0, 2 * std::numbers::pi);
      cairo_stroke(cairo);
      // The radius times the cosine of 45 degrees: the cross' arms end exactly on the ring.
      const double arm = radius * std::numbers::sqrt2 / 2;
      cairo_move_to(cairo, x - arm, y - arm);
      cairo_line_to(cairo, x + arm, y + arm);
      cairo_move_to(cairo, x - arm, y + arm);
      cairo_line_to(cairo, x + arm, y - arm);
      cairo_stroke(cairo);
    }
  }

  // The frame and the time axis.
  Use(cairo, kOctaveLine);
  cairo_set_line_width(cairo, 1);
  cairo_rectangle(cairo, kLeft + 0.5, kTop + 0.5, plot_width - 1, plot_height - 1);
  cairo_stroke(cairo);
  // Asks for at most one tick per 90 pixels, so neighbouring labels have room.
  const double step = TimeStep(span, plot_width / 90);
  // The small excess keeps the last tick when rounding has left the span just short of it.
  for (double t = 0; t <= span + 1e-9; t += step) {
    const double x = std::round(x_of(t)) + 0.5;
    Use(cairo, kOctaveLine);
    cairo_move_to(cairo, x, kTop + plot_height);
    cairo_line_to(cairo, x, kTop + plot_height + 5);
    cairo_stroke(cairo);
    Text(cairo, x, kTop + plot_height + 19, Clock(t), 11, kText, 0.5);
  }
  Text(cairo, kLeft + plot_width / 2, height - 10, span >= 3600 ? "time (h:mm:ss)" : "time (minutes:seconds)", 11,
       kQuietText, 0.5);
  Text(cairo, 16, kTop + plot_height / 2, "pitch (note names; C in bold)", 11, kQuietText, 0.5, false, true);

  // The legend of the fold lines, in the top right corner.
  const std::string fold_legend = "fold range: the walk turns a pitch back at 110 and 1760 Hz";
  Text(cairo, kLeft + plot_width, 30, fold_legend, 11, kQuietText, 1);
  const double legend_end = kLeft + plot_width - TextWidth(cairo, fold_legend, 11) - 6;
  cairo_set_dash(cairo, std::array{6.0, 4.0}.data(), 2, 0);
  Use(cairo, kQuietText, 0.8);
  cairo_set_line_width(cairo, 1);
  cairo_move_to(cairo, legend_end - 28, 26.5);
  cairo_line_to(cairo, legend_end, 26.5);
  cairo_stroke(cairo);
  cairo_set_dash(cairo, nullptr, 0, 0);

  // The title, and how the song ends.
  const std::string song = roll.song ? "Song " + std::to_string(*roll.song) : "Song 1280 (the first edition's melody)";
  const std::size_t asked = roll.tones.size();
  std::string count = std::to_string(asked) + (asked == 1 ? " tone" : " tones");
  // Only an error makes `heard` fall short of the tones asked for. The length printed below is
  // that of the sound, as `now` was cut at the error.
  if (heard < asked) count += " (" + std::to_string(asked - heard) + " cut off by the error, in outline)";
  Text(cairo, kLeft, 30, song, 18, kText, 0, true);
  Text(cairo, kLeft, 50, count + ", " + Clock(now) + " long", 12, kQuietText);
  if (roll.end.error != 0) {
    const std::string what = "ends with run-time error " + std::to_string(roll.end.error) + " \"" +
                             std::string(ErrorMessage(static_cast<ErrorCode>(roll.end.error))) + "\" at tone " +
                             std::to_string(roll.end.tone_index) +
                             (roll.end.frequency ? " (" + std::to_string(*roll.end.frequency) + " Hz asked for)" : "");
    Text(cairo, kLeft + plot_width, 50, what, 12, kError, 1, true);
  }
  // Drops the pointer to the caller's vector, which may not live past this call.
  text_list = nullptr;
}

}  // namespace tarvol::tools
