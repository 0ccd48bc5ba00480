#pragma once
// ToneSound: how the speaker sounds on every tone device, its voice and its
// level. The voice is what stands between the speaker's channel and the ear:
//
//   ideal  the band-limited square wave itself, as the channel makes it
//   pc     the same wave as a small cone speaker inside a PC case plays it:
//          little below a few hundred hertz, the highs rolled off above a
//          few kilohertz
//
// The level is the square wave's amplitude before the voice, given in
// decibels relative to full scale. The players read both from their
// environment, melodrift from its command line; the texts mean the same in
// both places and are read here.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/sound/band_limited_square.h"

namespace tarvol::platform {

enum class SpeakerVoice { kIdeal, kPc };

struct ToneSound {
  SpeakerVoice voice = SpeakerVoice::kIdeal;
  float level = BandLimitedSquare::kLevel;  // the wave's amplitude; full scale is 1
  friend bool operator==(const ToneSound&, const ToneSound&) = default;
};

// "ideal" and "pc", the voices' names.
std::string_view VoiceName(SpeakerVoice voice);
std::optional<SpeakerVoice> VoiceNamed(std::string_view name);
inline constexpr std::string_view kVoiceChoices = "ideal or pc";

// Levels from -90 dB to -3 dB relative to full scale: the loudest leaves
// room for the band-limited wave's peaks, so that no song clips in either
// voice at any rate. A high tone keeps only its first harmonics, whose sum
// rises above the square's level (its fundamental alone is 4/pi of it), and
// a change of tone adds to that: the songs whose tones are highest peak at
// 1.35 times the level at 44100 Hz (1.29 at 48000, 1.20 at 96000), the pc
// voice at 1.20; -3 dB leaves them 0.4 dB below full scale. The default,
// the players' level, is half of full scale: -6.02 dB.
inline constexpr double kQuietestDecibels = -90.0;
inline constexpr double kLoudestDecibels = -3.0;
// A number of decibels in that range ("-12", "-6.5"), as an amplitude;
// nothing for any other text.
std::optional<float> LevelFromDecibels(std::string_view text);
double DecibelsOf(float level);
// "decibels from -90 to -3 (relative to full scale)", for messages.
std::string VolumeChoices();

// The environment's settings, TARVOL_VOICE and TARVOL_VOLUME (null: not
// set). A value that means nothing is named in one line to `notice`
// (without a line end, starting with "TARVOL_...", the value's bytes outside
// printable ASCII written as \xHH) and the default taken.
ToneSound ToneSoundFromSettings(const char* voice, const char* volume,
                                const std::function<void(std::string_view)>& notice);

// The voice's colouring, applied to the samples the synthesis wrote, in
// order and in blocks of any size: the same samples however they are cut.
// It starts at rest; silence stays exact silence. The ideal voice leaves the
// samples as they are.
class SpeakerFilter {
 public:
  SpeakerFilter(SpeakerVoice voice, std::uint32_t sample_rate);

  void Apply(float* samples, std::size_t n);
  bool Colours() const { return voice_ != SpeakerVoice::kIdeal; }

 private:
  // One second-order section: y = b0 x + b1 x' + b2 x'' - a1 y' - a2 y''.
  struct Section {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double state1 = 0, state2 = 0;  // transposed direct form
  };
  static constexpr int kSections = 2;

  SpeakerVoice voice_;
  double gain_ = 1;
  Section sections_[kSections];
};

}  // namespace tarvol::platform
