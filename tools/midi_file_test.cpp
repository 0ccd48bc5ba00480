/*
 * Checks the MIDI writer byte by byte against sequences written out by hand: first the
 * variable-length numbers alone, then a whole file with every kind of event, then the inputs that
 * must throw. The expected bytes do not come from the code under test, so an encoding mistake
 * cannot cancel itself out.
 */
#include "tools/midi_file.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace tarvol::tools {
namespace {

using Bytes = std::vector<unsigned char>;

// The values sit on both sides of each change in length: 0x7F is the last of one byte, 0x3FFF of
// two, 0x1FFFFF of three and 0x0FFFFFFF of four. 0x2000 is 64 * 128, hence 0xC0 (64 with bit 7
// set) and then 0x00.
TEST(MidiFile, VariableLengthQuantitiesTakeSevenBitsAByteHighestFirst) {
  const struct {
    std::uint32_t value;
    Bytes bytes;
  } cases[] = {
      {0, {0x00}},
      {0x40, {0x40}},
      {0x7F, {0x7F}},
      {0x80, {0x81, 0x00}},
      {0x2000, {0xC0, 0x00}},
      {0x3FFF, {0xFF, 0x7F}},
      {0x4000, {0x81, 0x80, 0x00}},
      {0x1FFFFF, {0xFF, 0xFF, 0x7F}},
      {0x200000, {0x81, 0x80, 0x80, 0x00}},
      {0x08000000, {0xC0, 0x80, 0x80, 0x00}},
      {0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
  };
  for (const auto& c : cases) {
    Bytes bytes{0xAA};  // appended after what is there
    AppendVariableLength(bytes, c.value);
    Bytes expected{0xAA};
    expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(bytes, expected) << std::hex << c.value;
  }
  // One more than the largest value allowed: it needs a 29th bit, which four groups of seven
  // cannot hold.
  Bytes bytes;
  EXPECT_THROW(AppendVariableLength(bytes, 0x10000000), std::logic_error);
}

// Events share ticks, change channels and leave long gaps, so the bytes show delta times of zero,
// one, two and three bytes' worth. Each message repeats its status byte even when the previous one
// had the same.
TEST(MidiFile, AFileIsItsHeaderAndOneTrackOfDeltaTimedEvents) {
  MidiTrack track;
  track.TrackName(0, "ab");
  track.Tempo(0, 566418);
  track.TimeSignature(0, 4, 2);
  track.ProgramChange(0, 0, 80);
  // One call becomes six controller messages, all at tick 0.
  track.RegisteredParameter(0, 0, 0, 0, 2, 0);
  track.PitchBend(3, 0, 8212);
  track.NoteOn(3, 0, 69, 100);
  // 483 - 3 = 480 ticks, and 480 = 3 * 128 + 96, which gives 0x83 0x60.
  track.NoteOff(483, 0, 69, 64);
  track.PitchBend(483, 1, 0);
  track.NoteOn(483, 1, 127, 1);
  // A release velocity of 0 is accepted here, while NoteOn refuses 0 in the test below.
  track.NoteOff(0x4000 + 483, 1, 127, 0);
  track.PitchBend(0x4000 + 483, 15, 16383);
  track.ControlChange(0x4000 + 483, 15, 7, 127);
  track.End(0x4000 + 500);
  const Bytes events = {
      0x00, 0xFF, 0x03, 0x02, 'a',  'b',              // track name
      0x00, 0xFF, 0x51, 0x03, 0x08, 0xA4, 0x92,       // tempo: 566418 = 0x08A492 microseconds
      0x00, 0xFF, 0x58, 0x04, 4,    2,    24,   8,    // 4/4
      0x00, 0xC0, 80,                                 // program 81, "Lead 1 (square)"
      0x00, 0xB0, 101,  0,    0x00, 0xB0, 100,  0,    // registered parameter 0, the bend range:
      0x00, 0xB0, 6,    2,    0x00, 0xB0, 38,   0,    // 2 semitones, 0 cents,
      0x00, 0xB0, 101,  127,  0x00, 0xB0, 100,  127,  // then no parameter
      0x03, 0xE0, 0x14, 0x40,                         // bend 8212 = 0x40 << 7 | 0x14, at tick 3
      0x00, 0x90, 69,   100,                          // note on
      0x83, 0x60, 0x80, 69,   64,                     // note off 480 ticks later
      0x00, 0xE1, 0x00, 0x00,                         // bend 0 on channel 2
      0x00, 0x91, 127,  1,                            //
      0x81, 0x80, 0x00, 0x81, 127,  0,                // 0x4000 ticks later
      0x00, 0xEF, 0x7F, 0x7F,                         // bend 16383 on channel 16
      0x00, 0xBF, 7,    127,                          //
      0x11, 0xFF, 0x2F, 0x00,                         // end of track 17 ticks later
  };
  // The chunk length is four bytes, highest first. The 87 bytes of events fit in the last one;
  // adding events beyond 255 bytes would need the others filled in too.
  Bytes expected = {'M', 'T', 'h', 'd', 0,    0,    0, 6,
                    0,   0,   0,   1,   0x03, 0xC0,  // format 0, 1 track, 960 a quarter
                    'M', 'T', 'r', 'k', 0,    0,    0, static_cast<unsigned char>(events.size())};
  expected.insert(expected.end(), events.begin(), events.end());
  EXPECT_EQ(MidiFileBytes(960, track), expected);
}

TEST(MidiFile, WhatAFileCannotHoldIsRefused) {
  auto ended = [] {
    MidiTrack track;
    track.End(10);
    return track;
  };
  // The lambdas capture nothing, so they convert to plain function pointers and the cases fit in
  // one table.
  const struct {
    const char* what;
    void (*misuse)(MidiTrack&);
  } cases[] = {
      {"a tick before the last",
       [](MidiTrack& t) {
         // This first event is valid and only sets the last tick to 5; the next one must throw.
         t.NoteOn(5, 0, 60, 100);
         t.NoteOff(4, 0, 60, 64);
       }},
      {"a delta above 28 bits", [](MidiTrack& t) { t.NoteOn(0x10000000, 0, 60, 100); }},
      {"channel 16", [](MidiTrack& t) { t.NoteOn(0, 16, 60, 100); }},
      {"key 128", [](MidiTrack& t) { t.NoteOn(0, 0, 128, 100); }},
      {"key -1", [](MidiTrack& t) { t.NoteOff(0, 0, -1, 64); }},
      {"velocity 0 on", [](MidiTrack& t) { t.NoteOn(0, 0, 60, 0); }},
      {"velocity 128", [](MidiTrack& t) { t.NoteOff(0, 0, 60, 128); }},
      {"bend 16384", [](MidiTrack& t) { t.PitchBend(0, 0, 16384); }},
      {"bend -1", [](MidiTrack& t) { t.PitchBend(0, 0, -1); }},
      {"controller 128", [](MidiTrack& t) { t.ControlChange(0, 0, 128, 0); }},
      {"program 128", [](MidiTrack& t) { t.ProgramChange(0, 0, 128); }},
      {"tempo 0", [](MidiTrack& t) { t.Tempo(0, 0); }},
      {"tempo above 24 bits", [](MidiTrack& t) { t.Tempo(0, 0x1000000); }},
  };
  // A new track for each case keeps one misuse from affecting the next.
  for (const auto& c : cases) {
    MidiTrack track;
    EXPECT_THROW(c.misuse(track), std::logic_error) << c.what;
  }
  MidiTrack track = ended();
  // Tick 10 is the end's own tick, so the order of ticks is respected and only the ended state can
  // be the reason to throw.
  EXPECT_THROW(track.NoteOn(10, 0, 60, 100), std::logic_error) << "after the end";
  EXPECT_THROW(MidiFileBytes(960, MidiTrack{}), std::logic_error) << "a track without its end";
  EXPECT_THROW(MidiFileBytes(0, ended()), std::logic_error) << "no ticks a quarter";
  // 0x8000 sets bit 15 of the division, which the format reserves for SMPTE time.
  EXPECT_THROW(MidiFileBytes(0x8000, ended()), std::logic_error) << "SMPTE time";
  // The largest division passes: 14 bytes of header chunk, 8 of track header and 4 for the end
  // event.
  EXPECT_EQ(MidiFileBytes(0x7FFF, ended()).size(), 14u + 8u + 4u);
}

}  // namespace
}  // namespace tarvol::tools
