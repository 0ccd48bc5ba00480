// Rendering speed: a song's sound made on the virtual clock, the way
// `melodrift render` makes it, with no file behind it. Parts: the whole
// render, the tone output's ticks alone (no synthesis), and the synthesis of
// a steady tone alone.

#include <benchmark/benchmark.h>

#include <vector>

#include "cpu/vector_kernel.h"
#include "platform/sound/band_limited_square.h"
#include "platform/sound/virtual_tone_device.h"
#include "services/tone_output.h"
#include "tools/song_render.h"

namespace {

constexpr std::uint64_t kSampleRate = 48000;

void BM_RenderSong(benchmark::State& state) {
  const auto seconds = static_cast<std::uint64_t>(state.range(0));
  double checksum = 0;
  for (auto _ : state) {
    tarvol::RenderSong({1280, seconds * kSampleRate, std::nullopt, {}},
                       [&](std::span<const float> block) { checksum += block[0]; });
  }
  benchmark::DoNotOptimize(checksum);
  state.counters["audio_seconds_per_second"] = benchmark::Counter(static_cast<double>(state.iterations() * seconds),
                                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderSong)->Arg(600)->Unit(benchmark::kMillisecond);

// The tone output and its ticks with nothing synthesised: 165-period tones.
void BM_TicksOnly(benchmark::State& state) {
  const auto tones = static_cast<int>(state.range(0));
  for (auto _ : state) {
    tarvol::platform::VirtualToneDevice device;
    tarvol::ToneOutput output(device);
    output.StartUp();
    for (int i = 0; i < tones; ++i) output.PlayTone(static_cast<tarvol::Whole>(220 + i % 500), 5);
    output.WaitUntilIdle();
    benchmark::DoNotOptimize(device.TicksRun());
  }
  state.counters["ticks_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()) * tones * 165,
                                                          benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TicksOnly)->Arg(2000)->Unit(benchmark::kMillisecond);

// The synthesis alone: a steady square wave of the given divisor, rendered
// by the build for the given instruction set (0 portable, 1 AVX2, 2 AVX-512;
// the widest there is up to it).
void BM_SteadyWave(benchmark::State& state) {
  using tarvol::platform::BandLimitedSquare;
  const auto divisor = static_cast<std::uint16_t>(state.range(0));
  const auto set = static_cast<tarvol::cpu::InstructionSet>(state.range(1));
  if (!tarvol::cpu::ProcessorRuns(set)) {
    state.SkipWithError("this processor lacks the instruction set");
    return;
  }
  const tarvol::cpu::KernelLimit held(set);
  BandLimitedSquare square{tarvol::platform::ToneTimeScale(kSampleRate)};
  square.SetMode(0);
  square.SetGate(0, true);
  square.SetDivisor(0, divisor);
  std::vector<float> block(BandLimitedSquare::kMaxBlock);
  for (auto _ : state) {
    square.Render(block.data(), block.size());
    benchmark::DoNotOptimize(block.data());
  }
  state.counters["samples_per_second"] = benchmark::Counter(static_cast<double>(state.iterations() * block.size()),
                                                            benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SteadyWave)->ArgsProduct({{36, 677, 2711}, {0, 1}});

}  // namespace
