// Engine throughput: tones per second of a long walk whose services record
// nothing, so that only the melody's own arithmetic and draws are measured.

#include <benchmark/benchmark.h>

#include <optional>

#include "engine/song_course.h"
#include "services/song_tones.h"

namespace {

// Song 23 plays ten million tones and more; song 12345 ends in its run-time
// error after 1697721. The rate counts the tones actually walked.
void BM_WalkTones(benchmark::State& state) {
  const auto song = static_cast<tarvol::Whole>(state.range(0));
  const auto tones = static_cast<std::uint64_t>(state.range(1));
  std::uint64_t sum = 0, walked = 0;
  for (auto _ : state) {
    const auto end = tarvol::ListSongTones(song, tones, [&](const tarvol::RequestedTone& tone) {
      sum += static_cast<std::uint16_t>(tone.frequency);
      ++walked;
    });
    benchmark::DoNotOptimize(end);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<std::int64_t>(walked));
  state.counters["tones_per_second"] = benchmark::Counter(static_cast<double>(walked), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WalkTones)->Args({23, 10'000'000})->Args({12345, 10'000'000})->Unit(benchmark::kMillisecond);

// The batch walk on one thread: 2048 songs spread over the atlas, at each
// lane width this machine runs (1, 4, 8, 16). The rate counts the tones walked.
void BM_WalkCoursesInLanes(benchmark::State& state) {
  const int lanes = static_cast<int>(state.range(0));
  const auto tones = static_cast<std::uint64_t>(state.range(1));
  bool runs = false;
  for (int width : tarvol::LaneWidths()) runs = runs || width == lanes;
  if (!runs) {
    state.SkipWithError("this machine lacks the lane width");
    return;
  }
  std::uint64_t walked = 0;
  for (auto _ : state) {
    int song = -32768;
    tarvol::WalkCoursesInLanes(
        [&]() -> std::optional<tarvol::Whole> {
          if (song > 32767) return std::nullopt;
          const auto next = static_cast<tarvol::Whole>(song);
          song += 32;
          return next;
        },
        tones, {37, 5}, [&](const tarvol::SongCourse& course) { walked += course.tones; }, lanes);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(walked));
  state.counters["tones_per_second"] = benchmark::Counter(static_cast<double>(walked), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WalkCoursesInLanes)
    ->Args({1, 20'000})
    ->Args({4, 20'000})
    ->Args({8, 20'000})
    ->Args({8, 1'000'000})
    ->Args({16, 20'000})
    ->Args({16, 1'000'000})
    ->Unit(benchmark::kMillisecond);

}  // namespace
