/*
 * Builds a Standard MIDI File in memory. MidiTrack's methods take absolute ticks, check their
 * arguments and append encoded events to one byte vector, each going through Delta, which writes
 * the distance from the event before. Events must therefore come in time order, and End must come
 * last. MidiFileBytes then puts the file header and the track's length in front of the finished
 * bytes.
 */
#include "tools/midi_file.h"

#include <stdexcept>
#include <string>

namespace tarvol::tools {

namespace {

// 28 bits, the most that four groups of seven can hold.
constexpr std::uint32_t kMostVariableLength = 0x0FFFFFFF;

// A logic_error, not a UsageError: what is checked here is the calling code's own arguments, and
// main's handler does not turn it into a usage message.
void Require(bool condition, const char* what) {
  if (!condition) throw std::logic_error(std::string("MIDI file: ") + what);
}

void RequireSeven(int value, const char* what) { Require(value >= 0 && value <= 127, what); }

// Highest byte first, whatever the machine's own order: 500000 (0x07A120) in three bytes is 07 A1
// 20.
void AppendBigEndian(std::vector<unsigned char>& bytes, std::uint64_t value, int size) {
  for (int i = size - 1; i >= 0; --i) bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// Channel messages' status bytes, less the channel.
constexpr int kNoteOff = 0x80;
constexpr int kNoteOn = 0x90;
constexpr int kControlChange = 0xB0;
constexpr int kProgramChange = 0xC0;
constexpr int kPitchBend = 0xE0;

// Meta events' types.
constexpr int kTrackNameMeta = 0x03;
constexpr int kEndOfTrackMeta = 0x2F;
constexpr int kTempoMeta = 0x51;
constexpr int kTimeSignatureMeta = 0x58;

// The controllers that set a registered parameter.
constexpr int kDataEntryMsb = 6;
constexpr int kDataEntryLsb = 38;
constexpr int kRegisteredParameterLsb = 100;
constexpr int kRegisteredParameterMsb = 101;

}  // namespace

// Seven bits a byte, highest group first, with the top bit set on every byte but the last. The
// first loop drops leading groups that are zero: for 200 the shift falls from 21 to 7, and the
// bytes are 81 48. Zero still gives one byte, 00.
void AppendVariableLength(std::vector<unsigned char>& bytes, std::uint32_t value) {
  Require(value <= kMostVariableLength, "a variable-length quantity above 0x0FFFFFFF");
  int shift = 21;
  while (shift > 0 && (value >> shift) == 0) shift -= 7;
  for (; shift > 0; shift -= 7) bytes.push_back(static_cast<unsigned char>(0x80 | ((value >> shift) & 0x7F)));
  bytes.push_back(static_cast<unsigned char>(value & 0x7F));
}

// Starts every event, so it must be called exactly once before the event's own bytes. After an
// event at tick 480, one at 600 writes 120. Equal ticks are allowed and write 0. The checks
// precede the append, so a refused tick leaves the track unchanged.
void MidiTrack::Delta(std::uint64_t tick) {
  Require(!ended_, "an event after the end of the track");
  Require(tick >= last_tick_, "an event before the one ahead of it");
  Require(tick - last_tick_ <= kMostVariableLength, "a delta time above 0x0FFFFFFF ticks");
  AppendVariableLength(events_, static_cast<std::uint32_t>(tick - last_tick_));
  last_tick_ = tick;
}

// A negative second means that the message has one data byte, as a program change does. The status
// is written in full each time, never left out as a repeat.
void MidiTrack::Channel(std::uint64_t tick, int status, int channel, int first, int second) {
  Require(channel >= 0 && channel <= 15, "a channel outside 0 to 15");
  RequireSeven(first, "a data byte above 127");
  Delta(tick);
  // The status constants have their low four bits clear, which leaves room for the channel: a
  // note-on for channel 3 is 0x93.
  events_.push_back(static_cast<unsigned char>(status | channel));
  events_.push_back(static_cast<unsigned char>(first));
  if (second >= 0) {
    RequireSeven(second, "a data byte above 127");
    events_.push_back(static_cast<unsigned char>(second));
  }
}

void MidiTrack::Meta(std::uint64_t tick, int type, std::span<const unsigned char> data) {
  Delta(tick);
  events_.push_back(0xFF);
  events_.push_back(static_cast<unsigned char>(type));
  AppendVariableLength(events_, static_cast<std::uint32_t>(data.size()));
  events_.insert(events_.end(), data.begin(), data.end());
}

void MidiTrack::TrackName(std::uint64_t tick, std::string_view name) {
  Meta(tick, kTrackNameMeta, {reinterpret_cast<const unsigned char*>(name.data()), name.size()});
}

// The time of a quarter note, not a rate: 500000 is 120 quarter notes a minute. The event holds it
// in three bytes, hence the upper limit.
void MidiTrack::Tempo(std::uint64_t tick, std::uint32_t microseconds_per_quarter) {
  Require(microseconds_per_quarter >= 1 && microseconds_per_quarter <= 0xFFFFFF, "a tempo outside 24 bits");
  std::vector<unsigned char> data;
  AppendBigEndian(data, microseconds_per_quarter, 3);
  Meta(tick, kTempoMeta, data);
}

// The denominator is given as a power of two: numerator 6 with power 3 is 6/8.
void MidiTrack::TimeSignature(std::uint64_t tick, int numerator, int denominator_power) {
  Require(numerator >= 1 && numerator <= 255 && denominator_power >= 0 && denominator_power <= 7,
          "a time signature out of range");
  const unsigned char data[] = {static_cast<unsigned char>(numerator), static_cast<unsigned char>(denominator_power),
                                24, 8};
  Meta(tick, kTimeSignatureMeta, data);
}

void MidiTrack::ProgramChange(std::uint64_t tick, int channel, int program) {
  Channel(tick, kProgramChange, channel, program, -1);
}

void MidiTrack::ControlChange(std::uint64_t tick, int channel, int controller, int value) {
  RequireSeven(value, "a controller value above 127");
  Channel(tick, kControlChange, channel, controller, value);
}

// The middle value, 8192, is no bend; it splits into a low part of 0 and a high part of 64.
void MidiTrack::PitchBend(std::uint64_t tick, int channel, int value) {
  Require(value >= 0 && value <= kPitchBendMost, "a pitch bend outside 14 bits");
  // The low seven bits first.
  Channel(tick, kPitchBend, channel, value & 0x7F, value >> 7);
}

void MidiTrack::NoteOn(std::uint64_t tick, int channel, int key, int velocity) {
  Require(velocity >= 1, "a note-on of velocity 0 (that is a note-off)");
  RequireSeven(velocity, "a velocity above 127");
  Channel(tick, kNoteOn, channel, key, velocity);
}

void MidiTrack::NoteOff(std::uint64_t tick, int channel, int key, int velocity) {
  RequireSeven(velocity, "a velocity above 127");
  Channel(tick, kNoteOff, channel, key, velocity);
}

// The order matters: the first two controllers choose the parameter and the next two set its
// value. The closing pair, 127 and 127, chooses none, so that a later data entry cannot change
// this parameter by accident. All six share one tick, so the last five have a delta of 0.
void MidiTrack::RegisteredParameter(std::uint64_t tick, int channel, int parameter_msb, int parameter_lsb,
                                    int value_msb, int value_lsb) {
  ControlChange(tick, channel, kRegisteredParameterMsb, parameter_msb);
  ControlChange(tick, channel, kRegisteredParameterLsb, parameter_lsb);
  ControlChange(tick, channel, kDataEntryMsb, value_msb);
  ControlChange(tick, channel, kDataEntryLsb, value_lsb);
  ControlChange(tick, channel, kRegisteredParameterMsb, 127);
  ControlChange(tick, channel, kRegisteredParameterLsb, 127);
}

void MidiTrack::End(std::uint64_t tick) {
  Meta(tick, kEndOfTrackMeta, {});
  // Set only after Meta, because Delta refuses events once it is true, and would refuse the end
  // event too. A second End is refused the same way.
  ended_ = true;
}

// The track must be ended first, since its length is written ahead of its events.
std::vector<unsigned char> MidiFileBytes(int ticks_per_quarter, const MidiTrack& track) {
  // The field has 16 bits, but a set top bit would mean a different way of counting time.
  Require(ticks_per_quarter >= 1 && ticks_per_quarter <= 0x7FFF, "ticks a quarter note outside 1 to 32767");
  Require(track.Ended(), "a track without its end");
  const std::span<const unsigned char> events = track.Events();
  Require(events.size() <= 0xFFFFFFFF, "a track above 4 GiB");
  std::vector<unsigned char> bytes;
  // 14 bytes of file header and 8 of track header.
  bytes.reserve(22 + events.size());
  for (const char c : std::string_view("MThd")) bytes.push_back(static_cast<unsigned char>(c));
  AppendBigEndian(bytes, 6, 4);  // the header's length
  AppendBigEndian(bytes, 0, 2);  // format 0: one track
  AppendBigEndian(bytes, 1, 2);  // tracks
  AppendBigEndian(bytes, static_cast<std::uint64_t>(ticks_per_quarter), 2);
  for (const char c : std::string_view("MTrk")) bytes.push_back(static_cast<unsigned char>(c));
  AppendBigEndian(bytes, events.size(), 4);
  bytes.insert(bytes.end(), events.begin(), events.end());
  return bytes;
}

}  // namespace tarvol::tools
