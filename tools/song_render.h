#pragma once
// A song's sound, as the players would play it: the real melody engine and
// the real tone output, on a virtual clock whose samples are the very ones an
// audio device gets. The walk runs until the wanted length is reached or
// until the song itself ends with a run-time error; then the tone output's
// end step stops the sound, as the program's end would.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "engine/single.h"
#include "platform/sound/speaker_voice.h"
#include "platform/sound/tone_time.h"
#include "platform/sound/virtual_tone_device.h"

namespace tarvol {

struct SongRenderRequest {
  std::optional<Whole> song;                              // empty: the first edition's melody (song 1280)
  std::optional<std::uint64_t> samples;                   // this many samples in all, the tones stopped at the end
  std::optional<std::uint64_t> tones;                     // or: the first this many tones, each played out
  platform::ToneSound sound;                              // the voice and the level, as the players have them
  std::uint32_t sample_rate = platform::kToneSampleRate;  // samples a second
};

struct SongRenderEnd {
  int error = 0;                 // 0, or the run-time error that ended the song
  std::uint64_t tone_index = 0;  // with an error: the tone at which it was raised
  std::uint64_t samples = 0;     // written in all
  double error_seconds = 0;      // with an error: when it was raised
};

// Where a render of the request ends, and how (the error, its tone and
// time), without making a sample: what RenderSong would say. For a picture
// of what is heard.
SongRenderEnd TimeSongRender(const SongRenderRequest& request);

// Renders at the request's sample rate, mono, full scale 1, to `sink` (blocks in order).
// `progress` hears the fraction done, from 0 to 1, now and then.
SongRenderEnd RenderSong(const SongRenderRequest& request, const std::function<void(std::span<const float>)>& sink,
                         const std::function<void(double)>& progress = {});

// The same samples as 16-bit values (1 becomes 32767, to the nearest, ties to
// even), the synthesis spread over the machine's cores. `sink` gets them in
// order, on a thread of its own, in blocks of 32768 samples but the first,
// which is `lead` samples short (a file whose header leaves the samples off
// its page boundaries can have every write end on one); `progress` is
// called on that thread too.
SongRenderEnd RenderSong16(const SongRenderRequest& request, std::size_t lead,
                           const std::function<void(std::span<const short>)>& sink,
                           const std::function<void(double)>& progress = {});

// Takes a block of 16-bit samples whose first is sample `first` of the song.
using Song16Put = std::function<void(std::uint64_t first, std::span<const short> samples)>;

// The same, with the choice of taking each block on the worker thread that
// made it, at once and in no set order (to write it at its own place in a
// file, say, while other blocks are still being made): `length` hears how
// many samples there are, once that is known and before any is made, and
// says whether `put` takes them. When it does, `sink` is left out; when not,
// every block goes to `sink` in order, as above. `progress` is called in
// order, on a thread of its own, either way. A voice that colours the sound
// is made in order on the calling thread, each sample depending on those
// before it: `length` is asked all the same (the walk runs once more, on a
// bare clock, to count), and `put` or `sink` gets the blocks there, in order.
SongRenderEnd RenderSong16(const SongRenderRequest& request, std::size_t lead,
                           const std::function<bool(std::uint64_t)>& length, const Song16Put& put,
                           const std::function<void(std::span<const short>)>& sink,
                           const std::function<void(double)>& progress = {});

// The speaker's operations of the song that RenderSong renders, with their
// times in input cycles, appended to `operations`; no sample is made. The
// end is RenderSong's, samples and all.
SongRenderEnd RecordSongOperations(const SongRenderRequest& request, std::vector<platform::SpeakerEvent>& operations,
                                   const std::function<void(double)>& progress = {});

}  // namespace tarvol
