#include "tools/song_render.h"

#include <algorithm>
#include <stdexcept>

#include "engine/melody.h"
#include "engine/numeric.h"
#include "engine/random.h"
#include "platform/band_limited_square.h"
#include "platform/sim/virtual_tone_device.h"
#include "services/program_end.h"
#include "services/service_operations.h"
#include "services/tone_output.h"

namespace tarvol {

namespace {

using platform::BandLimitedSquare;
using platform::kSpeakerClockHz;
using platform::kToneSampleRate;
using platform::kTonePeriodCycles;

// Samples after the stop until the last step has died away.
constexpr std::uint64_t kTailSamples = 2 * BandLimitedSquare::kHalfWidth + 1;

// The first sample whose time is at or after `cycles`.
std::uint64_t SampleAt(std::uint64_t cycles) {
  return (cycles * kToneSampleRate + kSpeakerClockHz - 1) / kSpeakerClockHz;
}

// The players' services with no screen and no keyboard: the walk's key poll
// reports a key once the tones asked for are all queued.
class RenderServices final : public ServiceOperations {
 public:
  RenderServices(RandomGenerator& generator, ToneOutput& output, platform::VirtualToneDevice& device,
                 const SongRenderRequest& request, std::uint64_t stop_cycles,
                 const std::function<void(double)>& progress)
      : generator_(generator),
        output_(output),
        device_(device),
        request_(request),
        stop_cycles_(stop_cycles),
        progress_(progress) {}

  Single DrawIndex(Single n) override { return generator_.DrawIndex(n); }
  void PromptSeed() override {}
  Whole RoundToWhole(Single x) override {
    const auto whole = RoundHalfEvenToWhole(x);
    if (!whole) RaiseError(kOverflow);
    return *whole;
  }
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
  void PrintLine(std::string_view) override {}
  void PrintText(std::string_view) override {}
  [[noreturn]] void EndProgram() override { tarvol::EndProgram(); }
  [[noreturn]] void RaiseError(int number) override { tarvol::RaiseError(number); }

  std::uint64_t requests() const { return requests_; }

 private:
  void Report(double fraction) {
    if (!progress_) return;
    const int percent = static_cast<int>(std::min(fraction, 1.0) * 100);
    if (percent != reported_) progress_(std::min(fraction, 1.0));
    reported_ = percent;
  }

  RandomGenerator& generator_;
  ToneOutput& output_;
  platform::VirtualToneDevice& device_;
  const SongRenderRequest& request_;
  std::uint64_t stop_cycles_;
  const std::function<void(double)>& progress_;
  std::uint64_t requests_ = 0;
  std::uint64_t queued_until_ = 0;  // input cycles: when the last accepted tone ends
  int reported_ = -1;
};

}  // namespace

SongRenderEnd RenderSong(const SongRenderRequest& request,
                         const std::function<void(std::span<const float>)>& sink,
                         const std::function<void(double)>& progress) {
  if (request.samples.has_value() == request.tones.has_value()) {
    throw std::invalid_argument("RenderSong needs either a sample count or a tone count");
  }
  platform::VirtualToneDevice device([&](std::span<const float> block) { sink(block); });
  ToneOutput output(device);
  SongRenderEnd end;
  if (const int error = output.StartUp(); error != 0) {
    end.error = error;
    return end;
  }
  // A length in samples ends with the tones stopped just in time for the
  // gate's step to die away inside it.
  const std::uint64_t total = request.samples.value_or(0);
  const std::uint64_t stop_sample = total > kTailSamples ? total - kTailSamples : 0;
  const std::uint64_t stop_cycles = stop_sample * kSpeakerClockHz / kToneSampleRate;

  RandomGenerator generator;
  RenderServices services(generator, output, device, request, stop_cycles, progress);
  Melody melody;
  try {
    BuildTables(melody, services);
    if (request.song) generator.SeedGenerator(*request.song);
    BuildMotif(melody, services);
    if (request.tones != std::uint64_t{0}) Walk(melody, services);
  } catch (const ProgramEnd& program_end) {
    end.error = program_end.error_code;
    end.tone_index = services.requests() + 1;
    end.error_seconds = static_cast<double>(device.Now()) / kSpeakerClockHz;
  }

  std::uint64_t last = 0;
  if (end.error != 0) {
    // The program's end cuts the sound off where the error is raised.
    output.EndStep();
    last = std::min(SampleAt(device.Now()) + kTailSamples, request.samples.value_or(UINT64_MAX));
  } else if (request.samples) {
    device.AdvanceTo(std::max(stop_cycles, device.Now()));
    output.EndStep();
    last = total;
  } else {
    output.WaitUntilIdle();
    output.EndStep();
    last = SampleAt(device.Now()) + kTailSamples;
  }
  device.FinishSamples(last);
  end.samples = device.SamplesWritten();
  if (progress) progress(1.0);
  return end;
}

}  // namespace tarvol
