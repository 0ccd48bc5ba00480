// The whole atlas, both ways: every song's row from `melodrift scan`'s batch
// walk and from the readable walk (ScanSong, spread over the cores), compared
// row by row, with the time each took. Too long for the test suite at a
// million tones (the readable walk needs some 300 CPU-seconds), so it runs
// with the benchmarks. Exits 1 if any row differs.
// Usage: atlas_check [TONES]   (default 1000000)

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

#include "tools/song_scan.h"

namespace {

double CpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }
double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t tones = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
  const unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
  std::vector<tarvol::SongSummary> batch;
  batch.reserve(65536);
  double wall = WallSeconds(), cpu = CpuSeconds();
  tarvol::ScanSongs(-32768, 32767, tones, jobs, [&](const tarvol::SongSummary& row) { batch.push_back(row); });
  const double batch_wall = WallSeconds() - wall, batch_cpu = CpuSeconds() - cpu;

  std::vector<tarvol::SongSummary> readable(65536);
  std::atomic<int> next = 0;
  wall = WallSeconds();
  cpu = CpuSeconds();
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < jobs; ++t) {
    threads.emplace_back([&] {
      for (int i; (i = next.fetch_add(1)) < 65536;)
        readable[i] = tarvol::ScanSong(static_cast<tarvol::Whole>(i - 32768), tones);
    });
  }
  for (std::thread& thread : threads) thread.join();
  const double readable_wall = WallSeconds() - wall, readable_cpu = CpuSeconds() - cpu;

  std::uint64_t walked = 0;
  int differ = 0, errors = 0;
  for (int i = 0; i < 65536; ++i) {
    const tarvol::SongSummary &a = batch[i], &b = readable[i];
    walked += b.tones;
    errors += b.error != 0;
    if (a.song != b.song || a.tones != b.tones || a.error != b.error || a.error_tone != b.error_tone ||
        a.lowest != b.lowest || a.highest != b.highest) {
      if (++differ <= 10) std::printf("song %d differs\n", b.song);
    }
  }
  std::printf("atlas      65536 songs x %" PRIu64 " tones: %.4g tones walked, %d songs end in an error\n", tones,
              static_cast<double>(walked), errors);
  std::printf("batch      %.2f s, %.1f CPU-s: %.2f G tones per CPU-second\n", batch_wall, batch_cpu,
              static_cast<double>(walked) / batch_cpu / 1e9);
  std::printf("readable   %.2f s, %.1f CPU-s: %.2f G tones per CPU-second\n", readable_wall, readable_cpu,
              static_cast<double>(walked) / readable_cpu / 1e9);
  std::printf("rows       %s\n", differ == 0 ? "every row the same" : "ROWS DIFFER");
  return differ == 0 ? 0 : 1;
}
