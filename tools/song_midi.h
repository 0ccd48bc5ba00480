#pragma once
// A song as a Standard MIDI File: the tones the speaker sounds in the render,
// one note each, at their exact times and pitches.
//
// Pitch: each note is the equal-tempered key nearest the tone's frequency
// (1193182 / divisor Hz; key 69 is 440 Hz), bent to the exact frequency. The
// bend range is set to 2 semitones with registered parameter 0 at the start;
// 2 is also the range a General MIDI synthesizer assumes, so a program that
// ignores the parameter still plays the right pitches. A bend step is then
// 200/8192 cent, and every note is within half a step (0.0123 cent) of its
// tone. The sound is General MIDI program 81, "Lead 1 (square)".
//
// Time: 960 ticks a quarter note at 566418 microseconds a quarter note, so a
// tick is 590.02 microseconds (finer than the 1.716 ms tone period in which
// every tone's time is counted, so no two edges share a tick) and a tone of
// 165 tone periods (283.209 ms) is an eighth note at 105.93 beats a minute:
// a bar of 4/4 holds the 8 tones of one pass of the motif. Each event's tick
// is the nearest to its exact time in input cycles, computed on its own in
// integer arithmetic, so no error builds up: every note is within half a
// tick of its tone, however long the song. (The tempo is 0.2 microseconds a
// quarter short of exactly two tones, so the bar lines drift ahead of the
// tones by about 1.3 ms an hour; the notes themselves do not move.)

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/sound/virtual_tone_device.h"
#include "tools/song_render.h"

namespace tarvol::tools {

inline constexpr int kMidiTicksPerQuarter = 960;
inline constexpr std::uint32_t kMidiMicrosecondsPerQuarter = 566418;
inline constexpr int kMidiBendRangeSemitones = 2;
inline constexpr int kMidiSquareLeadProgram = 80;  // counted from 0: General MIDI's 81
inline constexpr int kMidiVelocity = 100;

// One tone as the speaker sounds it, in input cycles from the song's start.
struct HeardTone {
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // after start
  std::uint16_t divisor = 0;
  friend bool operator==(const HeardTone&, const HeardTone&) = default;
};

// The tones in the speaker's `operations` (in their order): one from each
// divisor set while the gate is open, or from the gate's opening with a
// divisor set, to the next divisor, the gate's closing or a new mode (after
// which the speaker is silent until a divisor is set). A tone still sounding
// after the last operation ends at `until`; a tone of no length is not heard.
std::vector<HeardTone> HeardTones(std::span<const platform::SpeakerEvent> operations, std::uint64_t until);

// A tone's key and bend. Above the highest pitch a note can reach (key 127
// bent up 2 semitones, 14080 Hz), a tone gets that pitch and `beyond_reach`.
struct MidiPitch {
  int key = 0;   // 0 to 127
  int bend = 0;  // 0 to 16383, 8192 unbent
  bool beyond_reach = false;
  friend bool operator==(const MidiPitch&, const MidiPitch&) = default;
};
MidiPitch MidiPitchOfDivisor(std::uint16_t divisor);

// The tick nearest to `units` / `units_per_second` seconds from the start
// (halves round up): input cycles with 1193182, samples with their rate.
std::uint64_t MidiTickAt(std::uint64_t units, std::uint64_t units_per_second);

struct SongMidi {
  std::vector<unsigned char> bytes;  // the whole file
  SongRenderEnd end;                 // as the sound's render ends: the same tones, the same length
  std::uint64_t notes = 0;
  std::uint64_t beyond_reach = 0;  // notes held at the highest pitch a note reaches
};

// The file of the tones in `tones`, named `name`, whose track ends at
// `end_tick` (or at the last note's end, if that is later).
SongMidi SongMidiFile(std::span<const HeardTone> tones, std::uint64_t end_tick, const std::string& name);

// The song that `request` renders, as RenderSong would sound it (its
// --seconds or --tones, its end at a run-time error), as a MIDI file whose
// track lasts as long as the sound file would. The request's voice and level
// do not matter. `progress` as for RenderSong.
SongMidi RenderSongMidi(const SongRenderRequest& request, const std::function<void(double)>& progress = {});

}  // namespace tarvol::tools
