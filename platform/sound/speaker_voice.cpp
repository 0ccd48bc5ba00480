#include "platform/sound/speaker_voice.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>

#include "platform/sound/shown_text.h"

namespace tarvol::platform {

namespace {

// The small speaker of a PC case: a paper cone of 50 to 65 mm behind a grille
// in the front panel, with the case's sheet metal around it and no baffle or
// box to speak of. Such a cone resonates on its suspension at a few hundred
// hertz; below that, with nothing to keep the air behind the cone from
// cancelling the air in front, its output falls by 12 dB an octave, and a
// lightly damped cone lifts the resonance itself a little. Above a few
// kilohertz the cone's mass and the voice coil's inductance roll the highs
// off. Two second-order sections model exactly that, by the bilinear
// transform of the analogue responses, their corners prewarped so that they
// fall where they are meant to at any sample rate.
constexpr double kResonanceHz = 380.0;  // the cone's resonance: the high-pass corner
constexpr double kResonanceQ = 1.4;     // its lift there, about +3 dB
constexpr double kRollOffHz = 4200.0;   // where the highs begin to fall
constexpr double kRollOffQ = 0.8;       // gently: no peak before the fall
// Brings the voice's loudest moments (the first ring after an edge of a low
// tone) down to the ideal voice's overshoot, so that every level allowed
// stays inside full scale with either voice.
constexpr double kPcGain = 0.40;

// Below this the sections' state is let go to exact zero: silence stays
// silence, and the recursion never crawls through subnormal numbers.
constexpr double kRestThreshold = 1e-24;

enum class Shape { kHighPass, kLowPass };

// H(s) = s^2 / (s^2 + s w/Q + w^2) or w^2 / (...), s = (2 / T)(z - 1)/(z + 1),
// with k = tan(pi f / rate) standing for w T / 2.
void Design(double& b0, double& b1, double& b2, double& a1, double& a2, Shape shape, double hz, double q,
            std::uint32_t rate) {
  const double k = std::tan(std::numbers::pi * hz / rate);
  const double norm = 1.0 / (1.0 + k / q + k * k);
  if (shape == Shape::kHighPass) {
    b0 = norm;
    b1 = -2.0 * norm;
    b2 = norm;
  } else {
    b0 = k * k * norm;
    b1 = 2.0 * b0;
    b2 = b0;
  }
  a1 = 2.0 * (k * k - 1.0) * norm;
  a2 = (1.0 - k / q + k * k) * norm;
}

}  // namespace

std::string_view VoiceName(SpeakerVoice voice) { return voice == SpeakerVoice::kPc ? "pc" : "ideal"; }

std::optional<SpeakerVoice> VoiceNamed(std::string_view name) {
  if (name == "ideal") return SpeakerVoice::kIdeal;
  if (name == "pc") return SpeakerVoice::kPc;
  return std::nullopt;
}

namespace {

// The whole text as a decimal number: std::from_chars where the standard
// library reads floating point with it; elsewhere (the browser build's
// library) strtod, on the same form only — an optional minus, digits with a
// point, an exponent; no blanks, no plus sign, no hexadecimal.
bool ReadNumber(std::string_view text, double& value) {
  if (text.empty()) return false;
#if defined(__cpp_lib_to_chars)
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size();
#else
  if (text.front() == '+') return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) return false;
  }
  const std::string copy(text);
  char* end = nullptr;
  value = std::strtod(copy.c_str(), &end);
  return end == copy.c_str() + copy.size();
#endif
}

}  // namespace

std::optional<float> LevelFromDecibels(std::string_view text) {
  double decibels = 0;
  if (!ReadNumber(text, decibels) || !(decibels >= kQuietestDecibels && decibels <= kLoudestDecibels)) {
    return std::nullopt;
  }
  return static_cast<float>(std::pow(10.0, decibels / 20.0));
}

double DecibelsOf(float level) { return 20.0 * std::log10(static_cast<double>(level)); }

std::string VolumeChoices() {
  char text[96];
  std::snprintf(text, sizeof text, "decibels from %g to %g (relative to full scale)", kQuietestDecibels,
                kLoudestDecibels);
  return text;
}

ToneSound ToneSoundFromSettings(const char* voice, const char* volume,
                                const std::function<void(std::string_view)>& notice) {
  ToneSound sound;
  if (voice != nullptr) {
    if (const auto named = VoiceNamed(voice)) {
      sound.voice = *named;
    } else {
      notice("TARVOL_VOICE takes " + std::string(kVoiceChoices) + ", not '" + ShownText(voice) + "'; playing with " +
             std::string(VoiceName(sound.voice)));
    }
  }
  if (volume != nullptr) {
    if (const auto level = LevelFromDecibels(volume)) {
      sound.level = *level;
    } else {
      char fallback[32];
      std::snprintf(fallback, sizeof fallback, "%.2f dB", DecibelsOf(sound.level));
      notice("TARVOL_VOLUME takes " + VolumeChoices() + ", not '" + ShownText(volume) + "'; playing at " + fallback);
    }
  }
  return sound;
}

SpeakerFilter::SpeakerFilter(SpeakerVoice voice, std::uint32_t sample_rate) : voice_(voice) {
  if (voice != SpeakerVoice::kPc) return;
  gain_ = kPcGain;
  Section& resonance = sections_[0];
  Design(resonance.b0, resonance.b1, resonance.b2, resonance.a1, resonance.a2, Shape::kHighPass, kResonanceHz,
         kResonanceQ, sample_rate);
  Section& roll_off = sections_[1];
  Design(roll_off.b0, roll_off.b1, roll_off.b2, roll_off.a1, roll_off.a2, Shape::kLowPass, kRollOffHz, kRollOffQ,
         sample_rate);
}

void SpeakerFilter::Apply(float* samples, std::size_t n) {
  if (!Colours()) return;
  for (std::size_t i = 0; i < n; ++i) {
    double x = samples[i];
    for (Section& s : sections_) {
      const double y = s.b0 * x + s.state1;
      s.state1 = s.b1 * x - s.a1 * y + s.state2;
      s.state2 = s.b2 * x - s.a2 * y;
      x = y;
    }
    samples[i] = static_cast<float>(gain_ * x);
    // Sample by sample, so that where the blocks end changes nothing.
    for (Section& s : sections_) {
      if (std::abs(s.state1) + std::abs(s.state2) < kRestThreshold) s.state1 = s.state2 = 0;
    }
  }
}

}  // namespace tarvol::platform
