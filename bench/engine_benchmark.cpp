// Engine throughput: tones per second of a long walk whose services record
// nothing, so that only the melody's own arithmetic and draws are measured.

#include <benchmark/benchmark.h>

#include "services/song_tones.h"

namespace {

void BM_WalkTones(benchmark::State& state) {
  const auto tones = static_cast<std::uint64_t>(state.range(0));
  std::uint64_t sum = 0;
  for (auto _ : state) {
    const auto end = tarvol::ListSongTones(12345, tones, [&](const tarvol::RequestedTone& tone) {
      sum += static_cast<std::uint16_t>(tone.frequency);
    });
    benchmark::DoNotOptimize(end);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * tones));
  state.counters["tones_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations() * tones), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WalkTones)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
