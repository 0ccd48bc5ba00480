#include "tools/song_midi.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "tools/midi_file.h"

namespace tarvol::tools {

namespace {

using platform::kSpeakerClockHz;
using platform::SpeakerEvent;

constexpr int kChannel = 0;
constexpr int kHighestKey = 127;
constexpr int kReleaseVelocity = 64;  // "no particular release", as most senders write
constexpr int kBendStepsPerSemitone = kPitchBendCentre / kMidiBendRangeSemitones;

}  // namespace

std::vector<HeardTone> HeardTones(std::span<const SpeakerEvent> operations, std::uint64_t until) {
  std::vector<HeardTone> tones;
  bool gate_open = false;
  bool divisor_set = false;  // not after a new mode, until one is set
  std::uint16_t divisor = 0;
  std::optional<HeardTone> sounding;
  auto end_sounding = [&](std::uint64_t time) {
    if (sounding && time > sounding->start) {
      sounding->end = time;
      tones.push_back(*sounding);
    }
    sounding.reset();
  };
  auto start_sounding = [&](std::uint64_t time) {
    if (gate_open && divisor_set) sounding = HeardTone{time, 0, divisor};
  };
  for (const SpeakerEvent& operation : operations) {
    using Kind = SpeakerEvent::Kind;
    switch (operation.kind) {
      case Kind::kMode:
        end_sounding(operation.time);
        divisor_set = false;
        break;
      case Kind::kDivisor:
        // Each tone sets its divisor, the same one as the tone before or not:
        // every setting starts a tone.
        end_sounding(operation.time);
        divisor_set = true;
        divisor = operation.divisor;
        start_sounding(operation.time);
        break;
      case Kind::kGateOpen:
        if (!gate_open) {
          gate_open = true;
          start_sounding(operation.time);
        }
        break;
      case Kind::kGateClosed:
        end_sounding(operation.time);
        gate_open = false;
        break;
      case Kind::kTickStarted:
      case Kind::kTickStopped:
      case Kind::kCut: break;  // a live device's cut; a file keeps what was played
    }
  }
  end_sounding(until);
  return tones;
}

MidiPitch MidiPitchOfDivisor(std::uint16_t divisor) {
  // Keys in semitones above key 0; key 69 is 440 Hz. Double precision is
  // a billionth of a cent here, far below a bend step.
  const double frequency = static_cast<double>(kSpeakerClockHz) / divisor;
  const double exact = 69 + 12 * std::log2(frequency / 440);
  MidiPitch pitch;
  pitch.key = std::clamp(static_cast<int>(std::lround(exact)), 0, kHighestKey);
  const long bend = kPitchBendCentre + std::lround((exact - pitch.key) * kBendStepsPerSemitone);
  pitch.beyond_reach = bend > kPitchBendMost;
  pitch.bend = static_cast<int>(std::clamp<long>(bend, 0, kPitchBendMost));
  return pitch;
}

std::uint64_t MidiTickAt(std::uint64_t units, std::uint64_t units_per_second) {
  // ticks = seconds * 1e6 * ticks a quarter / microseconds a quarter, exactly,
  // then to the nearest; the product of 12 hours of input cycles and
  // 960,000,000 passes 64 bits.
  using Wide = unsigned __int128;
  const Wide numerator = Wide{units} * 1'000'000 * kMidiTicksPerQuarter;
  const Wide denominator = Wide{units_per_second} * kMidiMicrosecondsPerQuarter;
  return static_cast<std::uint64_t>((2 * numerator + denominator) / (2 * denominator));
}

SongMidi SongMidiFile(std::span<const HeardTone> tones, std::uint64_t end_tick, const std::string& name) {
  SongMidi midi;
  MidiTrack track;
  track.TrackName(0, name);
  track.Tempo(0, kMidiMicrosecondsPerQuarter);
  track.TimeSignature(0, 4, 2);
  track.ProgramChange(0, kChannel, kMidiSquareLeadProgram);
  // Registered parameter 0, the pitch-bend range: semitones, then cents.
  track.RegisteredParameter(0, kChannel, 0, 0, kMidiBendRangeSemitones, 0);

  std::optional<std::pair<std::uint64_t, int>> note_off;  // tick and key of the note sounding
  for (const HeardTone& tone : tones) {
    const std::uint64_t start = MidiTickAt(tone.start, kSpeakerClockHz);
    // The note before ends first, so that the bend never moves it.
    if (note_off) track.NoteOff(note_off->first, kChannel, note_off->second, kReleaseVelocity);
    const MidiPitch pitch = MidiPitchOfDivisor(tone.divisor);
    track.PitchBend(start, kChannel, pitch.bend);
    track.NoteOn(start, kChannel, pitch.key, kMidiVelocity);
    note_off.emplace(MidiTickAt(tone.end, kSpeakerClockHz), pitch.key);
    ++midi.notes;
    if (pitch.beyond_reach) ++midi.beyond_reach;
  }
  std::uint64_t last = end_tick;
  if (note_off) {
    track.NoteOff(note_off->first, kChannel, note_off->second, kReleaseVelocity);
    last = std::max(last, note_off->first);
  }
  track.End(last);
  midi.bytes = MidiFileBytes(kMidiTicksPerQuarter, track);
  return midi;
}

SongMidi RenderSongMidi(const SongRenderRequest& request, const std::function<void(double)>& progress) {
  std::vector<platform::SpeakerEvent> operations;
  const SongRenderEnd end = RecordSongOperations(request, operations, progress);
  // The sound file's length: its samples at its rate.
  const std::uint64_t length_cycles = end.samples * std::uint64_t{kSpeakerClockHz} / request.sample_rate;
  const std::vector<HeardTone> tones = HeardTones(operations, length_cycles);
  const std::string name = "tarvol song " + std::to_string(request.song.value_or(1280));
  SongMidi midi = SongMidiFile(tones, MidiTickAt(end.samples, request.sample_rate), name);
  midi.end = end;
  return midi;
}

}  // namespace tarvol::tools
