// The offline render: the song played on the virtual clock, its speaker
// operations replayed into band-limited samples in blocks that workers
// synthesize in parallel (ParallelSynthesis) and hand back in order. The
// recorder and the file-length rules here share one timing: the request's
// rate, the synthesis' delay and tail.

#include "tools/song_render.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "engine/melody.h"
#include "engine/numeric.h"
#include "engine/random.h"
#include "platform/sound/band_limited_square.h"
#include "platform/sound/virtual_tone_device.h"
#include "services/program_end.h"
#include "services/service_operations.h"
#include "services/tone_output.h"
#include "tools/parallel_synthesis.h"
#include "tools/played_song.h"
#include "tools/sample_conversion.h"

namespace tarvol {

namespace {

using platform::BandLimitedSquare;
using platform::kSpeakerClockHz;
using platform::kTonePeriodCycles;

// Samples after the stop until the last step has died away.
constexpr std::uint64_t kTailSamples = 2 * BandLimitedSquare::kHalfWidth + 1;
// Samples after the stop until the sound is silent in 16 bits: the step's
// own tail, and for a voice that colours the sound its filter's ringing
// after a step of full scale (the pc voice's cone resonance rings for about
// 13 ms), so that a file ends silent and without a click.
std::uint64_t TailSamplesFor(const platform::ToneSound& sound, std::uint32_t rate) {
  platform::SpeakerFilter filter(sound.voice, rate);
  if (!filter.Colours()) return kTailSamples;
  std::vector<float> ringing(rate, 1.0f);  // a second at full scale: settled
  filter.Apply(ringing.data(), ringing.size());
  std::fill(ringing.begin(), ringing.end(), 0.0f);  // then the step to rest
  filter.Apply(ringing.data(), ringing.size());
  constexpr float kHalfStep = 0.5f / 32768;  // what rounds to 0 in 16 bits
  std::uint64_t rings = ringing.size();
  while (rings > 0 && std::abs(ringing[rings - 1]) < kHalfStep) --rings;
  return kTailSamples + rings;
}

// The synthesis' output runs this many samples behind its time (a step is
// spread over the samples on both sides of it). An audio device hears that
// as a latency; a file is cut to start at the melody's time zero, so that
// every edge falls at its exact time at every rate.
constexpr std::uint64_t kDelaySamples = BandLimitedSquare::kHalfWidth;

// The first sample at `rate` whose time is at or after `cycles`.
std::uint64_t SampleAt(std::uint64_t cycles, std::uint32_t rate) {
  return (cycles * rate + kSpeakerClockHz - 1) / kSpeakerClockHz;
}

// The players' services with no screen and no keyboard: the walk's key poll
// reports a key once the tones asked for are all queued.
class RenderOperations final : public tools::PlayedSongOperations {
 public:
  RenderOperations(RandomGenerator& generator, ToneOutput& output, platform::VirtualToneDevice& device,
                   const SongRenderRequest& request, std::uint64_t stop_cycles,
                   const std::function<void(double)>& progress)
      : PlayedSongOperations(generator),
        output_(output),
        device_(device),
        request_(request),
        stop_cycles_(stop_cycles),
        progress_(progress) {}

  void PlayTone(Whole frequency, Single duration) override {
    const std::uint64_t length = PlanTone(frequency, duration).length;
    output_.PlayTone(frequency, duration);
    ++requests_;
    // Accepted: it sounds from the end of the tones ahead of it, or at once.
    queued_until_ = std::max(queued_until_, device_.Now()) + length * kTonePeriodCycles;
  }
  KeyText PollKey() override {
    const bool done = request_.tones ? requests_ >= *request_.tones : queued_until_ >= stop_cycles_;
    Report(request_.tones ? static_cast<double>(requests_) / static_cast<double>(*request_.tones)
                          : static_cast<double>(queued_until_) / static_cast<double>(stop_cycles_));
    return done ? KeyText::Character(' ') : KeyText::None();
  }

  std::uint64_t requests() const { return requests_; }

 private:
  void Report(double fraction) {
    if (!progress_) return;
    const int percent = static_cast<int>(std::min(fraction, 1.0) * 100);
    if (percent != reported_) progress_(std::min(fraction, 1.0));
    reported_ = percent;
  }

  ToneOutput& output_;
  platform::VirtualToneDevice& device_;
  const SongRenderRequest& request_;
  std::uint64_t stop_cycles_;
  const std::function<void(double)>& progress_;
  std::uint64_t requests_ = 0;
  std::uint64_t queued_until_ = 0;  // input cycles: when the last accepted tone ends
  int reported_ = -1;
};

void CheckRequest(const SongRenderRequest& request) {
  if (request.samples.has_value() == request.tones.has_value()) {
    throw std::invalid_argument("RenderSong needs either a sample count or a tone count");
  }
}

constexpr std::size_t kPlanBlock = 1 << 15;  // samples per block of synthesis work

// The walk against the tone output on `device`, to the end the request asks
// for; the device's samples go wherever it sends them.
SongRenderEnd PlaySong(const SongRenderRequest& request, platform::VirtualToneDevice& device,
                       const std::function<void(double)>& progress) {
  ToneOutput output(device);
  SongRenderEnd end;
  if (const int error = output.StartUp(); error != 0) {
    end.error = error;
    return end;
  }
  // A length in samples ends with the tones stopped just in time for the
  // gate's step to die away inside it.
  const std::uint64_t total = request.samples.value_or(0);
  const std::uint32_t rate = request.sample_rate;
  const std::uint64_t tail = TailSamplesFor(request.sound, rate);
  const std::uint64_t stop_sample = total > tail ? total - tail : 0;
  const std::uint64_t stop_cycles = stop_sample * kSpeakerClockHz / rate;

  RandomGenerator generator;
  RenderOperations operations(generator, output, device, request, stop_cycles, progress);
  end.error = tools::WalkPlayedSong(request.song, generator, operations, request.tones != std::uint64_t{0});
  if (end.error != 0) {
    end.tone_index = operations.requests() + 1;
    end.error_seconds = static_cast<double>(device.Now()) / kSpeakerClockHz;
  }

  std::uint64_t last = 0;
  if (end.error != 0) {
    // The program's end cuts the sound off where the error is raised.
    output.EndStep();
    last = std::min(SampleAt(device.Now(), rate) + tail, request.samples.value_or(UINT64_MAX));
  } else if (request.samples) {
    device.AdvanceTo(std::max(stop_cycles, device.Now()));
    output.EndStep();
    last = total;
  } else {
    output.WaitUntilIdle();
    output.EndStep();
    last = SampleAt(device.Now(), rate) + tail;
  }
  // The synthesis' delay: the samples of time zero on, as many as asked for.
  device.FinishSamples(last + kDelaySamples);
  end.samples = device.SamplesWritten() - kDelaySamples;
  if (progress) progress(1.0);
  return end;
}

// RenderSong16's samples made one after another, in its blocks. The walk
// runs once on a bare clock first, so that `length` hears the count before
// any sample is made (a small part of the work); then `put` (if `length`
// said so, in order) or `sink` takes the blocks.
SongRenderEnd RenderSong16InOrder(const SongRenderRequest& request, std::size_t lead,
                                  const std::function<bool(std::uint64_t)>& length, const Song16Put& put,
                                  const std::function<void(std::span<const short>)>& sink,
                                  const std::function<void(double)>& progress) {
  bool put_takes_them = false;
  if (length) {
    platform::VirtualToneDevice counter({}, request.sound, request.sample_rate);
    put_takes_them = length(PlaySong(request, counter, {}).samples) && put;
  }
  std::vector<short> block;
  block.reserve(kPlanBlock);
  std::size_t wanted = kPlanBlock - lead % kPlanBlock;
  std::uint64_t first = 0;  // of the block being made
  auto deliver = [&] {
    if (put_takes_them) {
      put(first, block);
    } else {
      sink(block);
    }
    first += block.size();
    block.clear();
  };
  std::uint64_t delay_left = kDelaySamples;
  platform::VirtualToneDevice device(
      [&](std::span<const float> samples) {
        const auto skipped = static_cast<std::size_t>(std::min<std::uint64_t>(delay_left, samples.size()));
        samples = samples.subspan(skipped);
        delay_left -= skipped;
        while (!samples.empty()) {
          const std::size_t n = std::min(samples.size(), wanted - block.size());
          const std::size_t at = block.size();
          block.resize(at + n);
          tools::To16Bit(samples.data(), block.data() + at, n);
          samples = samples.subspan(n);
          if (block.size() == wanted) {
            deliver();
            wanted = kPlanBlock;
          }
        }
      },
      request.sound, request.sample_rate);
  const SongRenderEnd end = PlaySong(request, device, progress);
  if (!block.empty()) deliver();
  return end;
}

}  // namespace

SongRenderEnd TimeSongRender(const SongRenderRequest& request) {
  CheckRequest(request);
  platform::VirtualToneDevice clock({}, request.sound, request.sample_rate);
  return PlaySong(request, clock, {});
}

SongRenderEnd RenderSong(const SongRenderRequest& request, const std::function<void(std::span<const float>)>& sink,
                         const std::function<void(double)>& progress) {
  CheckRequest(request);
  std::uint64_t delay_left = kDelaySamples;
  platform::VirtualToneDevice device(
      [&](std::span<const float> block) {
        const auto skipped = static_cast<std::size_t>(std::min<std::uint64_t>(delay_left, block.size()));
        delay_left -= skipped;
        if (skipped < block.size()) sink(block.subspan(skipped));
      },
      request.sound, request.sample_rate);
  return PlaySong(request, device, progress);
}

SongRenderEnd RenderSong16(const SongRenderRequest& request, std::size_t lead,
                           const std::function<void(std::span<const short>)>& sink,
                           const std::function<void(double)>& progress) {
  return RenderSong16(request, lead, {}, {}, sink, progress);
}

SongRenderEnd RenderSong16(const SongRenderRequest& request, std::size_t lead,
                           const std::function<bool(std::uint64_t)>& length, const Song16Put& put,
                           const std::function<void(std::span<const short>)>& sink,
                           const std::function<void(double)>& progress) {
  CheckRequest(request);
  // A voice that colours the sound filters it sample by sample, each sample
  // depending on all before it: the synthesis runs in order, on this thread,
  // as on the audio device.
  if (request.sound.voice != platform::SpeakerVoice::kIdeal) {
    return RenderSong16InOrder(request, lead, length, put, sink, progress);
  }
  // The walk and the tone output first, on a clock that only keeps time and
  // notes the speaker's operations: a small part of the work.
  platform::VirtualToneDevice device({}, request.sound, request.sample_rate);
  std::vector<platform::SpeakerEvent> events;
  device.LogEvents(&events);
  const SongRenderEnd end = PlaySong(request, device, {});
  const std::uint64_t total = end.samples;

  // Then the sound, block by block, each from the wave's state where it starts.
  const platform::ToneTimeScale scale(request.sample_rate);
  BandLimitedSquare follower(scale, request.sound.level);
  follower.FollowOnly();
  const bool put_takes_them = length && put && length(total);
  tools::ParallelSynthesis synthesis(events, request.sound.level, put_takes_them ? &put : nullptr, sink, progress,
                                     total, tools::SynthesisWorkerCount(), scale, kDelaySamples);
  std::size_t applied = 0;  // operations the follower has had
  for (std::uint64_t start = 0; start < total;) {
    const std::uint64_t block_end = std::min<std::uint64_t>(
        total, start + kPlanBlock - (start + lead % kPlanBlock) % kPlanBlock);
    // The synthesis' own sample numbers run the delay ahead of the file's.
    const std::uint64_t from = start + kDelaySamples, to = block_end + kDelaySamples;
    const std::uint64_t settle = 2 * BandLimitedSquare::kHalfWidth;
    const std::uint64_t first = from > settle ? from - settle : 0;
    for (; applied < events.size() && events[applied].time * scale.cycle < first * scale.sample; ++applied) {
      tools::ReplayOperation(events[applied], scale, follower);
    }
    std::size_t last_event = applied;
    while (last_event < events.size() && events[last_event].time * scale.cycle < to * scale.sample) {
      ++last_event;
    }
    synthesis.Take(from, to, first, follower.StateAt(first * scale.sample), applied, last_event);
    start = block_end;
  }
  synthesis.Finish();
  if (progress) progress(1.0);
  return end;
}

SongRenderEnd RecordSongOperations(const SongRenderRequest& request, std::vector<platform::SpeakerEvent>& operations,
                                   const std::function<void(double)>& progress) {
  CheckRequest(request);
  platform::VirtualToneDevice device({}, request.sound, request.sample_rate);
  device.LogEvents(&operations);
  return PlaySong(request, device, progress);
}

}  // namespace tarvol
