#pragma once
// The kinds of sound file melodrift writes, and the WAV family's headers.
// Every kind is written by libsndfile, except that WAV files are laid out
// here (header and samples), so that the samples can be written at their
// places from many threads and streamed with a header that knows its size.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarvol::tools {

struct SoundType {
  std::string_view name;        // as --type takes it
  std::string_view extensions;  // the file name endings that choose it, space-separated
  int format;                   // libsndfile's major format and subtype; 16-bit where it has one
  bool streams;                 // can be written to a pipe (standard output)
};

// The format of the one kind that is no sound file but the song's notes, a
// Standard MIDI File, laid out by melodrift itself.
inline constexpr int kMidiFormat = 0;

// What this build knows, in the order the help lists them: wav, rf64, flac,
// ogg (Vorbis), opus, mp3, midi. Whether the installed libsndfile writes a kind
// at a given rate is its own answer (SoundTypeProblem).
std::span<const SoundType> SoundTypes();

// The kind named `name` (case-insensitive; "vorbis" is "ogg"), or none.
const SoundType* SoundTypeNamed(std::string_view name);
// The kind a file name's ending chooses (case-insensitive), or none.
const SoundType* SoundTypeOfPath(std::string_view path);
// The names, for messages: "wav, rf64, flac, ogg, opus, mp3, midi".
std::string SoundTypeNames();

// Empty when the installed libsndfile can write `type` at `rate`, mono
// (always for midi); else its reason, one line.
std::string SoundTypeProblem(const SoundType& type, std::uint32_t rate);

// A WAV file holds at most 4 GiB: its sizes are 32-bit. Above that, the same
// samples go into the 64-bit form (RF64), whose header is longer.
enum class WaveContainer { kWav, kRf64 };
inline constexpr std::size_t kWavHeaderBytes = 44;
inline constexpr std::size_t kRf64HeaderBytes = 80;
// The form that `samples` 16-bit mono samples need.
WaveContainer WaveContainerFor(std::uint64_t samples);

// The header of `samples` 16-bit mono samples at `rate`, in `container`;
// for a stream whose length will not fit a WAV header, the sizes say
// 0xFFFFFFFF ("as long as the stream"), as players of pipes expect.
std::array<unsigned char, kWavHeaderBytes> WavHeader(std::uint32_t rate, std::uint64_t samples);
std::array<unsigned char, kRf64HeaderBytes> Rf64Header(std::uint32_t rate, std::uint64_t samples);

}  // namespace tarvol::tools
