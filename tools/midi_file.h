#pragma once
// A Standard MIDI File of one track (format 0), built in memory: the track's
// length goes into its chunk header, so the whole track is known before the
// first byte is written (a song of twelve hours is about 160,000 notes, a few
// megabytes).
//
// Events are placed at absolute ticks; each event's delta time is its tick
// less the previous event's, so times never drift by rounding. Every message
// carries its status byte (no running status): the bytes are easy to follow.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tarvol::tools {

// The bytes of a variable-length quantity (7 bits a byte, the highest first,
// bit 7 set on all but the last), appended to `bytes`. `value` is at most
// 0x0FFFFFFF, the largest a file may hold; larger values are a logic_error.
void AppendVariableLength(std::vector<unsigned char>& bytes, std::uint32_t value);

// Pitch-bend values: 14 bits, 0 to 16383, 8192 the unbent pitch.
inline constexpr int kPitchBendCentre = 8192;
inline constexpr int kPitchBendMost = 16383;

class MidiTrack {
 public:
  // Channels are 0 to 15 (the file's channels 1 to 16), keys, velocities,
  // controllers and values 0 to 127. Ticks never go back: an event at a tick
  // before the last one's is a logic_error, as is any value out of range.

  // Meta events.
  void TrackName(std::uint64_t tick, std::string_view name);
  // Microseconds a quarter note, 1 to 16777215.
  void Tempo(std::uint64_t tick, std::uint32_t microseconds_per_quarter);
  // numerator / 2^denominator_power, with the metronome's clocks a click and
  // 32nd notes a quarter at their usual 24 and 8.
  void TimeSignature(std::uint64_t tick, int numerator, int denominator_power);

  // Channel messages.
  void ProgramChange(std::uint64_t tick, int channel, int program);
  void ControlChange(std::uint64_t tick, int channel, int controller, int value);
  void PitchBend(std::uint64_t tick, int channel, int value);
  void NoteOn(std::uint64_t tick, int channel, int key, int velocity);
  void NoteOff(std::uint64_t tick, int channel, int key, int velocity);
  // Sets registered parameter (msb, lsb) to (value_msb, value_lsb) with
  // controllers 101, 100, 6 and 38, then selects the null parameter
  // (127, 127), so that no later data entry changes it by mistake.
  void RegisteredParameter(std::uint64_t tick, int channel, int parameter_msb, int parameter_lsb, int value_msb,
                           int value_lsb);

  // Ends the track at `tick`; nothing may follow.
  void End(std::uint64_t tick);

  bool Ended() const { return ended_; }
  // The track's events so far (without its chunk header).
  std::span<const unsigned char> Events() const { return events_; }

 private:
  void Delta(std::uint64_t tick);
  void Channel(std::uint64_t tick, int status, int channel, int first, int second);
  void Meta(std::uint64_t tick, int type, std::span<const unsigned char> data);

  std::vector<unsigned char> events_;
  std::uint64_t last_tick_ = 0;
  bool ended_ = false;
};

// The whole file: the header chunk (format 0, one track, `ticks_per_quarter`
// ticks a quarter note, 1 to 32767) and the track's chunk. The track must
// have ended.
std::vector<unsigned char> MidiFileBytes(int ticks_per_quarter, const MidiTrack& track);

}  // namespace tarvol::tools
