#include "tools/song_scan.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "services/song_tones.h"

namespace tarvol {

SongSummary ScanSong(Whole song, std::uint64_t tones) {
  SongSummary summary;
  summary.song = song;
  Whole lowest = 32767, highest = -32768;
  const SongListingEnd end = ListSongTones(song, tones, [&](const RequestedTone& tone) {
    lowest = std::min(lowest, tone.frequency);
    highest = std::max(highest, tone.frequency);
  });
  if (end.frequency) {
    lowest = std::min(lowest, *end.frequency);
    highest = std::max(highest, *end.frequency);
  }
  summary.error = end.error;
  summary.error_tone = end.tone_index;
  summary.tones = end.error != 0 ? end.tone_index - 1 : tones;
  if (lowest <= highest) {
    summary.lowest = lowest;
    summary.highest = highest;
  }
  return summary;
}

void ScanSongs(Whole from, Whole to, std::uint64_t tones, unsigned jobs,
               const std::function<void(const SongSummary&)>& row,
               const std::function<void(double)>& progress) {
  if (to < from) return;
  const std::size_t count = static_cast<std::size_t>(to - from) + 1;
  // Songs are handed out a few at a time, in order, to whichever thread is
  // free: some end after a few tones, others play all of them.
  constexpr std::size_t kBatch = 8;
  std::vector<SongSummary> summaries(count);
  std::vector<unsigned char> done(count, 0);
  std::atomic<std::size_t> next = 0;
  std::mutex mutex;
  std::condition_variable finished;
  auto work = [&] {
    for (;;) {
      const std::size_t first = next.fetch_add(kBatch);
      if (first >= count) return;
      const std::size_t last = std::min(count, first + kBatch);
      for (std::size_t i = first; i < last; ++i) {
        summaries[i] = ScanSong(static_cast<Whole>(from + static_cast<int>(i)), tones);
      }
      {
        std::lock_guard<std::mutex> lock(mutex);
        std::fill(done.begin() + static_cast<std::ptrdiff_t>(first), done.begin() + static_cast<std::ptrdiff_t>(last), 1);
      }
      finished.notify_one();
    }
  };
  std::vector<std::thread> threads;
  const unsigned workers = std::clamp<unsigned>(jobs, 1, static_cast<unsigned>(std::min<std::size_t>(count, 1024)));
  for (unsigned i = 0; i < workers; ++i) threads.emplace_back(work);
  try {
    // The rows in order, as soon as each is there.
    for (std::size_t i = 0; i < count;) {
      std::size_t ready = i;
      {
        std::unique_lock<std::mutex> lock(mutex);
        finished.wait(lock, [&] { return done[i] != 0; });
        while (ready < count && done[ready] != 0) ++ready;
      }
      for (; i < ready; ++i) row(summaries[i]);
      if (progress) progress(static_cast<double>(i) / static_cast<double>(count));
    }
  } catch (...) {
    // A row that could not be taken: the songs not begun are left.
    next = count;
    for (std::thread& thread : threads) thread.join();
    throw;
  }
  for (std::thread& thread : threads) thread.join();
}

}  // namespace tarvol
