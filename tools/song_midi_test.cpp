#include "tools/song_midi.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tarvol::tools {
namespace {

using Kind = platform::SpeakerEvent::Kind;
constexpr std::uint64_t kTone = 165 * 2048;  // input cycles: a tone of 5 clock ticks

TEST(HeardTones, EachDivisorSetWhileTheGateIsOpenIsATone) {
  const std::vector<platform::SpeakerEvent> operations = {
      {0, Kind::kTickStarted},
      {0, Kind::kMode},
      {0, Kind::kGateOpen},
      {0, Kind::kDivisor, 2711},
      {kTone, Kind::kDivisor, 2711},  // the same divisor again: a new tone
      {2 * kTone, Kind::kDivisor, 3043},
      {2 * kTone + 100, Kind::kGateClosed},  // cut short
      {2 * kTone + 100, Kind::kGateClosed},  // closed again: nothing more
      {3 * kTone, Kind::kDivisor, 500},      // gate closed: silent
      {4 * kTone, Kind::kMode},
      {4 * kTone, Kind::kGateOpen},  // a new start: silent until a divisor
      {4 * kTone + 2048, Kind::kDivisor, 1000},
      {5 * kTone, Kind::kDivisor, 1001},
      {5 * kTone, Kind::kMode},  // stopped as it began: not heard
      {5 * kTone, Kind::kDivisor, 1002},
  };
  const std::vector<HeardTone> expected = {
      {0, kTone, 2711},
      {kTone, 2 * kTone, 2711},
      {2 * kTone, 2 * kTone + 100, 3043},
      {4 * kTone + 2048, 5 * kTone, 1000},
      {5 * kTone, 6 * kTone, 1002},  // still sounding at the end
  };
  EXPECT_EQ(HeardTones(operations, 6 * kTone), expected);
}

TEST(HeardTones, TheRenderedSongsTonesBackToBackFromTheStart) {
  SongRenderRequest request{std::nullopt, std::nullopt, 4, {}};
  std::vector<platform::SpeakerEvent> operations;
  RecordSongOperations(request, operations);
  const std::vector<HeardTone> expected = {
      {0, kTone, 2711}, {kTone, 2 * kTone, 2415}, {2 * kTone, 3 * kTone, 3043}, {3 * kTone, 4 * kTone, 2032}};
  EXPECT_EQ(HeardTones(operations, UINT64_MAX), expected);
}

// The frequency a key and bend sound at, with the bend range of 2 semitones.
double MidiHz(const MidiPitch& pitch) { return 440 * std::exp2((pitch.key - 69 + (pitch.bend - 8192) / 4096.0) / 12); }

TEST(MidiPitch, EveryDivisorAtTheNearestKeyBentToWithinAFiftiethOfACent) {
  const struct {
    std::uint16_t divisor;
    MidiPitch pitch;
  } worked[] = {
      {2711, {69, 8212, false}},   // 440.126 Hz: A4, 0.50 cent sharp
      {10847, {45, 8193, false}},  // 110.001 Hz
      {32248, {26, 8754, false}},  // 37.0002 Hz, the lowest
      {4571, {60, 8031, false}},   // 261.033 Hz: middle C, 3.9 cent flat
      {85, {127, 16169, false}},   // 14037 Hz: above key 127, within its bend
      {84, {127, 16383, true}},    // 14205 Hz: beyond the reach of any note
      {36, {127, 16383, true}},    // 33144 Hz
  };
  for (const auto& w : worked) EXPECT_EQ(MidiPitchOfDivisor(w.divisor), w.pitch) << w.divisor;

  for (int divisor = 85; divisor <= 32248; ++divisor) {
    const MidiPitch pitch = MidiPitchOfDivisor(static_cast<std::uint16_t>(divisor));
    const double hz = 1193182.0 / divisor;
    const double cents = 1200 * std::log2(hz / MidiHz(pitch));
    ASSERT_LT(std::abs(cents), 0.0123) << divisor;  // half a bend step
    ASSERT_FALSE(pitch.beyond_reach) << divisor;
    if (pitch.key < 127) {
      // The nearest key: less than half a semitone of bend.
      ASSERT_LE(std::abs(pitch.bend - 8192), 2048) << divisor;
    }
  }
}

TEST(MidiTick, TheNearestTickToTheExactTimeWhateverTheClock) {
  // 960 ticks a quarter note of 566418 microseconds.
  EXPECT_EQ(MidiTickAt(0, 1193182), 0u);
  EXPECT_EQ(MidiTickAt(566418, 1'920'000'000), 1u);  // half a tick rounds up
  EXPECT_EQ(MidiTickAt(566417, 1'920'000'000), 0u);
  EXPECT_EQ(MidiTickAt(3 * 566418, 1'920'000'000), 2u);
  EXPECT_EQ(MidiTickAt(566418, 1'000'000), 960u);  // a quarter note
  // A tone is an eighth note, to 0.00017 tick: after 2,959 tones (14 minutes)
  // the tones are half a tick off the grid, and their ticks one more.
  EXPECT_EQ(MidiTickAt(kTone, 1193182), 480u);
  EXPECT_EQ(MidiTickAt(2'958 * kTone, 1193182), 2'958u * 480);
  EXPECT_EQ(MidiTickAt(2'959 * kTone, 1193182), 2'959u * 480 + 1);
  // Twelve hours, counted in input cycles and in samples, with no drift:
  // 43200 s / 590.01875 us = 73,218,012.14 ticks.
  EXPECT_EQ(MidiTickAt(1193182ull * 43200, 1193182), 73'218'012u);
  EXPECT_EQ(MidiTickAt(48000ull * 43200, 48000), 73'218'012u);
  EXPECT_EQ(MidiTickAt(96000ull * 43200 - 1, 96000), 73'218'012u);
}

// The file's bytes, event by event. A tick is 703.9997 input cycles: the
// tones' edges at 1056, 2112 and 3168 cycles are 1.50002, 3.00004 and
// 4.50007 ticks, so the ticks from the exact times (2, 3, 5) are not the
// sums of rounded lengths (2, 4, 6).
TEST(SongMidi, TheFileHoldsEachEventAtTheTickOfItsExactTime) {
  const std::vector<HeardTone> tones = {{0, 1056, 2711}, {1056, 2112, 4571}, {2112, 3168, 2711}};
  const SongMidi midi = SongMidiFile(tones, 7, "song");
  const std::vector<unsigned char> expected = {
      'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x03, 0xC0,                 // format 0, one track, 960 ticks a
                                                                              // quarter
      'M', 'T', 'r', 'k', 0, 0, 0, 90, 0, 0xFF, 0x03, 4, 's', 'o', 'n', 'g',  // the track's name
      0, 0xFF, 0x51, 3, 0x08, 0xA4, 0x92,                                     // 566418 microseconds a quarter note
      0, 0xFF, 0x58, 4, 4, 2, 24, 8,                                          // 4/4
      0, 0xC0, 80,                                                            // Lead 1 (square)
      0, 0xB0, 101, 0, 0, 0xB0, 100, 0,                                       // registered parameter 0, the bend range:
      0, 0xB0, 6, 2, 0, 0xB0, 38, 0,                                          // 2 semitones, 0 cents
      0, 0xB0, 101, 127, 0, 0xB0, 100, 127,                                   // no parameter selected after it
      0, 0xE0, 0x14, 0x40, 0, 0x90, 69, 100,                   // tick 0: bend 8212, A4 (440.126 Hz, 0.50 cent sharp)
      2, 0x80, 69, 64,                                         // tick 2: A4 off, then the next note bent and on
      0, 0xE0, 0x5F, 0x3E, 0, 0x90, 60, 100,                   // bend 8031, middle C (261.033 Hz, 3.9 cent flat)
      1, 0x80, 60, 64,                                         // tick 3: middle C off, A4 again
      0, 0xE0, 0x14, 0x40, 0, 0x90, 69, 100, 2, 0x80, 69, 64,  // tick 5: its end
      2, 0xFF, 0x2F, 0,                                        // tick 7: the track's end, where the sound ends
  };
  EXPECT_EQ(midi.bytes, expected);
  EXPECT_EQ(midi.notes, 3u);
  EXPECT_EQ(midi.beyond_reach, 0u);
}

TEST(SongMidi, ASongThatEndsInAnErrorEndsWhereItsSoundEnds) {
  // Song 13116 refuses its 29th tone: 28 tones requested, the 28th cut off
  // a tone period before its end.
  SongRenderRequest request{13116, 48000 * 60, std::nullopt, {}};
  const SongMidi midi = RenderSongMidi(request);
  EXPECT_EQ(midi.end.error, 5);
  EXPECT_EQ(midi.end.tone_index, 29u);
  std::vector<platform::SpeakerEvent> operations;
  RecordSongOperations(request, operations);
  const std::vector<HeardTone> tones = HeardTones(operations, UINT64_MAX);
  EXPECT_EQ(midi.notes, tones.size());
  ASSERT_FALSE(tones.empty());
  EXPECT_EQ(tones.back().end, static_cast<std::uint64_t>(std::llround(midi.end.error_seconds * 1193182)));
  EXPECT_LT(midi.end.samples, 48000u * 9);
}

}  // namespace
}  // namespace tarvol::tools
