#pragma once
// The tones a song requests, computed by the real melody engine against
// service operations that record instead of playing: no sound, no screen,
// no keyboard. The walk ends after the wanted number of tones, or where the
// song itself would end with a run-time error.

#include <cstdint>
#include <optional>

#include "engine/melody.h"
#include "engine/numeric.h"
#include "engine/random.h"
#include "services/program_end.h"
#include "services/service_operations.h"
#include "services/tone_request.h"

namespace tarvol {

struct RequestedTone {
  std::uint64_t index = 0;       // from 1
  Whole frequency = 0;           // hertz, as requested
  Single duration = 0;           // clock ticks
  std::uint32_t pitch_bits = 0;  // the Pitch that rounded to `frequency`
  std::uint16_t divisor = 0;     // what the speaker plays
};

struct SongListingEnd {
  int error = 0;               // 0: all wanted tones listed; else the run-time error
  std::uint64_t tone_index = 0;  // with an error: the tone at which it is raised
  // With an error raised by the tone request itself (error 5): the
  // frequency it asked for. An overflow (error 6) comes before any request.
  std::optional<Whole> frequency;
};

// Services for a walk with no output. `OnTone` is called with each accepted
// RequestedTone; after `count` tones the next key poll reports a key.
template <typename OnTone>
class ListingServices final : public ServiceOperations {
 public:
  ListingServices(RandomGenerator& generator, std::uint64_t count, OnTone& on_tone)
      : generator_(generator), count_(count), on_tone_(on_tone) {}

  Single DrawIndex(Single n) override { return generator_.DrawIndex(n); }
  void PromptSeed() override {}
  Whole RoundToWhole(Single x) override {
    last_pitch_ = x;
    const auto whole = RoundHalfEvenToWhole(x);
    if (!whole) RaiseError(kOverflow);
    return *whole;
  }
  void PlayTone(Whole frequency, Single duration) override {
    const TonePlan plan = PlanTone(frequency, duration);
    if (plan.error != 0) {
      refused_frequency_ = frequency;
      RaiseError(plan.error);
    }
    ++tones_;
    on_tone_(RequestedTone{tones_, frequency, duration, BitsOf(last_pitch_), plan.divisor});
  }
  KeyText PollKey() override { return tones_ >= count_ ? KeyText::Character(' ') : KeyText::None(); }
  void PrintLine(std::string_view) override {}
  void PrintText(std::string_view) override {}
  [[noreturn]] void EndProgram() override { throw ProgramEnd{kNormalEnd}; }
  [[noreturn]] void RaiseError(int number) override {
    throw ProgramEnd{static_cast<ErrorCode>(number)};
  }

  std::uint64_t tones() const { return tones_; }
  std::optional<Whole> refused_frequency() const { return refused_frequency_; }

 private:
  RandomGenerator& generator_;
  std::uint64_t count_;
  OnTone& on_tone_;
  std::uint64_t tones_ = 0;
  Single last_pitch_ = 0;
  std::optional<Whole> refused_frequency_;
};

// Lists the first `count` tones of `song` (empty: the first edition's
// default generator state, the melody of song number 1280).
template <typename OnTone>
SongListingEnd ListSongTones(std::optional<Whole> song, std::uint64_t count, OnTone&& on_tone) {
  RandomGenerator generator;
  ListingServices<std::remove_reference_t<OnTone>> services(generator, count, on_tone);
  Melody melody;
  try {
    BuildTables(melody, services);
    if (song) generator.SeedGenerator(*song);
    BuildMotif(melody, services);
    if (count > 0) Walk(melody, services);
  } catch (const ProgramEnd& end) {
    return {end.error_code, services.tones() + 1, services.refused_frequency()};
  }
  return {};
}

}  // namespace tarvol
